// The capture screen end to end: the whole application started in this
// process (window, root app, landing, "/home"), the USB plugin library loaded
// through the host runtime with its fixture backend, the SDK over the
// "orvex_core" channel, the simulated cameras and the real ffmpeg. Every step
// is a click on the screen's widgets; rewriting the fixture file plugs and
// unplugs cameras. Product delays run faster through the TimeSource.
//
// With ORVEX_SCREENSHOT_DIR set, ScreensAtDefaultAndMinimumSize also writes
// its screenshots there (run it under xvfb-run with QT_QPA_PLATFORM=xcb to
// see them as on a desktop).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHelpEvent>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <memory>

#include <qcoro/qcorosignal.h>

#include "app_core/app_gesture.h"
#include "app_core/app_screen_info.h"
#include "app_core/app_setup.h"
#include "app_core/app_toast.h"
#include "app_core/app_window.h"
#include "app_core/controllers.h"
#include "app_core/easy_throttle.h"
#include "app_core/overlay_service.h"
#include "app_core/router.h"
#include "app_core/sp_util.h"
#include "app_core/toast_widgets.h"
#include "app_core/translations_service.h"
#include "app_core_test_support/test_hooks.h"
#include "base/guarded.h"
#include "base/time_source.h"
#include "base/trace.h"
#include "capture/forwarding_capture_service.h"
#include "config/kestrel_config.h"
#include "controls/camera_controls.h"
#include "intl/language_intl.h"
#include "log_manager/log.h"
#include "log_manager_test_support/test_hooks.h"
#include "managers/device_controller.h"
#include "managers/devices_manager.h"
#include "sdk/camera_preview_widget.h"
#include "sdk/orvex_sdk.h"
#include "test_support/run_task.h"
#include "tests/support/legibility.h"
#include "tests/support/simulated_devices.h"
#include "ui/album/album_grid_view.h"
#include "ui/album/album_logic.h"
#include "ui/album/album_page.h"
#include "ui/album/media_viewer.h"
#include "ui/album/media_viewer_logic.h"
#include "ui/home/camera_controls_panel.h"
#include "ui/home/home_logic.h"
#include "ui/home/home_page.h"
#include "ui/home/last_file_thumbnail.h"
#include "ui/home/save_progress_dialog.h"
#include "ui/home/sound_level_meter.h"
#include "ui/setting/quality_selection_pop.h"
#include "ui/setting/record_selection_pop.h"
#include "ui/setting/resolution_selection_pop.h"
#include "ui/setting/setting_page.h"
#include "widgets/device_selection_pop.h"
#include "widgets/video_thumbnail_widget.h"

namespace orvex {
namespace {

constexpr double kSpeed = 10;
// Real-time bound for waiting on an outcome (not a product delay).
constexpr int kWaitMs = 30000;

using Camera = test::FixtureCamera;

const Camera kWebcam{"Demo HD Webcam", "VID_1BCF&PID_2C9A", 1280, 720};
const Camera kSquare{"Square Inspection Cam", "VID_0C45&PID_6366", 720, 720};

// Forwards to the simulated service; can hold zoom requests until released,
// and answers soundInput() with `input` (the simulated cameras have none).
class ZoomHoldingCaptureService final : public ForwardingCaptureService {
  Q_OBJECT

 public:
  using ForwardingCaptureService::ForwardingCaptureService;
  ~ZoomHoldingCaptureService() override = default;
  Q_DISABLE_COPY_MOVE(ZoomHoldingCaptureService)

  QCoro::Task<> setZoomLevel(int id, double level) override {
    zoomLevels << level;
    if (holdZoom) {
      auto released = qCoro(this, &ZoomHoldingCaptureService::zoomReleased);
      co_await std::move(released);
    }
    co_await inner().setZoomLevel(id, level);
  }

  void releaseZoom() {
    holdZoom = false;
    Q_EMIT zoomReleased();
  }

  [[nodiscard]] SoundInput soundInput(int) const override { return input; }

  bool holdZoom = false;
  QList<double> zoomLevels;
  SoundInput input;

 Q_SIGNALS:
  void zoomReleased();
};

// Records the texts of every toast, notification and snackbar the overlay
// shows (they stay only for their short, accelerated display time), and
// whether the save progress dialog ever showed with which progress.
class OverlayWatcher final : public QObject {
 public:
  explicit OverlayWatcher(QWidget* root) : m_root(root) { root->installEventFilter(this); }
  ~OverlayWatcher() override {
    if (m_root) m_root->removeEventFilter(this);
  }
  Q_DISABLE_COPY_MOVE(OverlayWatcher)

  QStringList texts;
  int saveDialogs = 0;
  QList<double> progress;

  void clear() {
    texts.clear();
    saveDialogs = 0;
    progress.clear();
  }
  bool saw(const QString& text) const { return texts.contains(text); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == m_root && event->type() == QEvent::ChildAdded) {
      QObject* child = static_cast<QChildEvent*>(event)->child();
      // The entry gets its content right after it is made.
      QTimer::singleShot(0, this, [this, entry = QPointer<QObject>(child)] { inspect(entry); });
    }
    return false;
  }

 private:
  void inspect(QObject* entry) {
    if (!entry) return;
    for (QLabel* label : entry->findChildren<QLabel*>()) {
      if (!label->text().isEmpty()) texts << label->text();
    }
    if (auto* dialog = entry->findChild<SaveProgressDialog*>()) {
      ++saveDialogs;
      connect(dialog, &SaveProgressDialog::progressChanged, this,
              [this](double fraction) { progress << fraction; });
    }
  }

  QPointer<QWidget> m_root;
};

bool waitFor(const std::function<bool()>& condition, int timeoutMs = kWaitMs) {
  return QTest::qWaitFor(condition, timeoutMs);
}

QStringList albumFiles(const QString& folder, const QString& pattern) {
  return QDir(folder).entryList({pattern}, QDir::Files, QDir::Name);
}

// Width and height of the first video stream, by ffprobe.
QSize probeVideoSize(const QString& path) {
  QProcess probe;
  probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                          "stream=width,height", "-of", "csv=p=0:s=x", path});
  if (!probe.waitForFinished(20000)) return {};
  const QStringList parts = QString::fromUtf8(probe.readAllStandardOutput()).trimmed().split('x');
  return parts.size() == 2 ? QSize(parts[0].toInt(), parts[1].toInt()) : QSize();
}

class HomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_folders.emplace(m_dir);
    {
      QSettings settings;
      settings.setValue(QString::fromLatin1(kAppLanguageKey), QStringLiteral("en"));
    }
    TimeSource::setSpeed(kSpeed);
    test::openTapThrottle();
  }

  void TearDown() override {
    m_watcher.reset();
    if (m_page && m_page->logic()) {
      HomeLogic* logic = m_page->logic();
      EXPECT_TRUE(waitFor([logic] {
        return !logic->isTakingPhoto() && !logic->isStoppingRecording() &&
               !logic->isZoomSubmitting();
      }));
    }
    if (auto* manager = Controllers::find<DevicesManager>()) {
      if (m_service) m_service->releaseZoom();
      EXPECT_TRUE(waitFor([manager] { return manager->runningOperations() == 0; }));
    }
    OverlayService::instance().resetForTests();
    Router::instance().reset();
    Controllers::remove<DevicesManager>();
    Controllers::resetForTests();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete AppWindow::instance();
    OverlayService::instance().attach(nullptr);
    setTraceFunction({});
    test::resetLog();
    test::forgetPreferenceStore();
    TranslationsService::instance().clear();
    TimeSource::setClock({});
    m_service = nullptr;
    m_sdk.reset();
    TimeSource::setSpeed(1);
    m_folders.reset();
  }

  // The application with `cameras` plugged in, up to its capture screen.
  void start(const QList<Camera>& cameras) {
    m_fixture = m_dir.filePath(QStringLiteral("devices.json"));
    writeFixture(cameras);
    m_sdk = std::make_unique<test::SimulatedSdk>();
    const auto error = m_sdk->start(m_fixture, [this](std::unique_ptr<CaptureService> simulated) {
      auto service = std::make_unique<ZoomHoldingCaptureService>(std::move(simulated));
      m_service = service.get();
      return service;
    });
    ASSERT_FALSE(error.has_value()) << error->toStdString();
    registerLanguageIntl();

    auto starting = startApp(kestrelCoreConfig());
    ASSERT_TRUE(waitFor([] { return Router::instance().currentRoute() == "/home"; }));
    test::run(std::move(starting));
    AppWindow* window = AppWindow::instance();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitFor([&] { return (m_page = window->findChild<HomePage*>()) != nullptr; }));
    m_watcher = std::make_unique<OverlayWatcher>(OverlayService::instance().root());
    ASSERT_TRUE(waitFor([] { return devicesManager().runningOperations() == 0; }));
    if (!cameras.isEmpty()) {
      ASSERT_TRUE(waitFor([this] { return previewShowsPicture(); })) << "no live picture";
    }
  }

  void writeFixture(const QList<Camera>& cameras) {
    ASSERT_TRUE(test::writeFixture(m_fixture, cameras));
  }

  [[nodiscard]] HomeLogic& logic() const { return *m_page->logic(); }
  [[nodiscard]] QString albumFolder() const { return devicesManager().savePath(); }

  [[nodiscard]] bool previewShowsPicture() const {
    QWidget* preview = m_page->preview();
    if (!preview) return false;
    auto* widget = preview->findChild<CameraPreviewWidget*>();
    return widget && widget->shownCameraId() >= 0;
  }

  // A user's click; throttled controls first wait until the app-wide tap
  // throttle is open again (a real user's taps are that far apart).
  static void click(QWidget* control) {
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(waitFor([] { return !EasyThrottle::isClosed(); }, 5000));
    QTest::mouseClick(control, Qt::LeftButton, {}, control->rect().center());
  }

  void waitIdle() {
    ASSERT_TRUE(waitFor([this] {
      return !logic().isTakingPhoto() && !logic().isStoppingRecording() &&
             devicesManager().runningOperations() == 0;
    }));
  }

  // For checks that something did not happen: runs everything a click queued
  // (and what that queued in turn) and waits for the operations it started.
  // A marker posted behind the queue is reached once all before it ran; three
  // rounds cover a click's queued call, its reply and the overlay inspection.
  void drainEvents() {
    for (int round = 0; round < 3; ++round) {
      bool reached = false;
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [&reached] { reached = true; }, Qt::QueuedConnection);
      ASSERT_TRUE(waitFor([&reached] { return reached; }));
      waitIdle();
    }
  }

  QTemporaryDir m_dir;
  std::optional<test::ScopedUserFolders> m_folders;
  QString m_fixture;
  std::unique_ptr<test::SimulatedSdk> m_sdk;
  ZoomHoldingCaptureService* m_service = nullptr;  // owned by the SDK
  HomePage* m_page = nullptr;
  std::unique_ptr<OverlayWatcher> m_watcher;
};

// --- end to end ------------------------------------------------------------------

TEST_F(HomeTest, PhotoCountdownAndRecordingThroughTheScreen) {
  start({kWebcam});
  EXPECT_EQ(m_page->titleText(), kWebcam.name);
  EXPECT_EQ(m_page->chipText(), kWebcam.name);
  EXPECT_FALSE(m_page->isOfflineShown());
  const QRect preview = m_page->previewRect();
  EXPECT_NEAR(double(preview.width()) / preview.height(), 16.0 / 9.0, 0.02);

  // A photo at once: "Photo_<yyyyMMdd-HHmmss>.png" at the camera resolution's size.
  click(m_page->photoButton());
  ASSERT_TRUE(waitFor([&] { return albumFiles(albumFolder(), "Photo_*.png").size() == 1; }));
  waitIdle();
  const QString photoName = albumFiles(albumFolder(), "Photo_*.png").first();
  EXPECT_TRUE(QRegularExpression(R"(^Photo_\d{8}-\d{6}\.png$)").match(photoName).hasMatch())
      << photoName.toStdString();
  const QString deviceId = devicesManager().selectedDevice()->deviceId;
  const CameraResolution resolution = devicesManager().getDeviceCameraResolution(deviceId).value_or(
      orvexSDK().currentCameraResolution());
  EXPECT_EQ(QImageReader(albumFolder() + photoName).size(),
            UvcCameraManager::fitSize(QSize(kWebcam.width, kWebcam.height), width(resolution),
                                      height(resolution)));
  ASSERT_TRUE(waitFor([&] { return m_watcher->saw("Success"); }));
  ASSERT_TRUE(waitFor([&] { return !m_page->thumbnail()->photo().isNull(); }));
  EXPECT_EQ(QFileInfo(m_page->thumbnail()->shownPath()).fileName(), photoName);

  // Delay mode 2: the pill counts 5 ... 1 and the photo comes at the end.
  click(m_page->delaySelector());
  click(m_page->delaySelector());
  EXPECT_EQ(logic().delayTakeStatus(), 2);
  EXPECT_EQ(m_page->delayIconPath(), "assets/png/common/ic_delay_5s.png");
  QStringList pill;
  bool photoDuringCountdown = false;
  const QMetaObject::Connection counting =
      QObject::connect(&logic(), &HomeLogic::stateChanged, [&] {
        if (m_page->isCountdownPillShown() &&
            (pill.isEmpty() || pill.last() != m_page->countdownPillText())) {
          pill << m_page->countdownPillText();
          photoDuringCountdown =
              photoDuringCountdown || albumFiles(albumFolder(), "Photo_*.png").size() != 1;
        }
      });
  QElapsedTimer clock;
  clock.start();
  click(m_page->photoButton());
  EXPECT_TRUE(m_page->isCountdownPillShown());
  ASSERT_TRUE(waitFor([&] { return albumFiles(albumFolder(), "Photo_*.png").size() == 2; }));
  const qint64 product_ms = qint64(clock.elapsed() * TimeSource::speed());
  QObject::disconnect(counting);
  EXPECT_EQ(pill, (QStringList{"5 S", "4 S", "3 S", "2 S", "1 S"}));
  EXPECT_FALSE(photoDuringCountdown);
  EXPECT_GE(product_ms, 4500);  // timers never fire early
  EXPECT_FALSE(m_page->isCountdownPillShown());
  waitIdle();

  // A record press during a countdown only warns; the countdown goes on.
  m_watcher->clear();
  click(m_page->photoButton());
  ASSERT_TRUE(m_page->isCountdownPillShown());
  click(m_page->recordButton());
  ASSERT_TRUE(
      waitFor([&] { return m_watcher->saw("Delay photo in progress, cannot start recording"); }));
  EXPECT_FALSE(logic().isRecording());
  EXPECT_TRUE(m_page->isCountdownPillShown());
  ASSERT_TRUE(waitFor([&] { return albumFiles(albumFolder(), "Photo_*.png").size() == 3; }));
  waitIdle();

  // Record 3 s, stop: the save dialog shows the progress, the video is
  // re-encoded to the current recording resolution.
  devicesManager().setRecordResolution(RecordResolution::p640);
  m_watcher->clear();
  click(m_page->recordButton());
  EXPECT_TRUE(logic().isRecording());
  EXPECT_TRUE(m_page->isRecordingPillShown());
  EXPECT_EQ(m_page->recordingPillText(), "00:00");
  ASSERT_TRUE(waitFor([&] { return logic().recordSeconds() >= 3; }));
  EXPECT_EQ(m_page->recordingPillText(), QStringLiteral("00:0%1").arg(logic().recordSeconds()));
  click(m_page->recordButton());
  EXPECT_FALSE(logic().isRecording());
  EXPECT_TRUE(OverlayService::instance().isShowing(HomeLogic::kSaveProgressDialogTag));
  ASSERT_TRUE(waitFor([&] { return !logic().isStoppingRecording(); }));
  ASSERT_TRUE(waitFor(
      [&] { return !OverlayService::instance().isShowing(HomeLogic::kSaveProgressDialogTag); }));
  EXPECT_EQ(m_watcher->saveDialogs, 1);
  ASSERT_FALSE(m_watcher->progress.isEmpty());
  EXPECT_GT(m_watcher->progress.last(), 0.0);
  ASSERT_TRUE(waitFor([&] { return m_watcher->saw("Success"); }));
  const QStringList videos = albumFiles(albumFolder(), "Video_*.mp4");
  ASSERT_EQ(videos.size(), 1);
  EXPECT_TRUE(QRegularExpression(R"(^Video_\d{8}-\d{6}\.mp4$)").match(videos[0]).hasMatch());
  EXPECT_TRUE(albumFiles(albumFolder(), "*_tmp.mp4").isEmpty());
  EXPECT_EQ(probeVideoSize(albumFolder() + videos[0]), QSize(640, 360));
  ASSERT_TRUE(waitFor([&] { return m_page->thumbnail()->video() != nullptr; }));
  EXPECT_EQ(QFileInfo(m_page->thumbnail()->shownPath()).fileName(), videos[0]);
  ASSERT_TRUE(waitFor([&] {
    VideoThumbnailWidget* video = m_page->thumbnail()->video();
    return video && (video->isReady() || video->hasFailed());
  }));
  EXPECT_TRUE(m_page->thumbnail()->video()->isReady());
  EXPECT_FALSE(m_page->isRecordingPillShown());
}

TEST_F(HomeTest, UnplugDuringRecordingDropsItWithoutDialogAndPlugBringsTheScreenBack) {
  start({kWebcam});
  click(m_page->recordButton());
  ASSERT_TRUE(waitFor([&] { return logic().recordSeconds() >= 1; }));

  writeFixture({});
  ASSERT_TRUE(waitFor([&] { return m_page->isOfflineShown(); }));
  EXPECT_FALSE(logic().isRecording());
  EXPECT_FALSE(logic().isRecordTimerActive());
  EXPECT_FALSE(m_page->isRecordingPillShown());
  EXPECT_EQ(m_page->preview(), nullptr);
  EXPECT_EQ(m_page->titleText(), "No device");
  for (QWidget* control : {m_page->delaySelector(), m_page->photoButton(), m_page->recordButton(),
                           m_page->zoomButton()}) {
    EXPECT_TRUE(HomePage::isDimmed(control)) << control->objectName().toStdString();
  }
  waitIdle();
  EXPECT_EQ(m_watcher->saveDialogs, 0);
  EXPECT_FALSE(m_watcher->saw("Fail"));

  writeFixture({kWebcam});
  ASSERT_TRUE(waitFor([&] { return previewShowsPicture(); }));
  EXPECT_FALSE(m_page->isOfflineShown());
  EXPECT_FALSE(HomePage::isDimmed(m_page->photoButton()));
  EXPECT_EQ(m_page->titleText(), kWebcam.name);
}

TEST_F(HomeTest, RecordingStopsByItselfAtTheLimitWithTheNotice) {
  start({kWebcam});
  // 900 product seconds in about 3 s.
  TimeSource::setSpeed(300);
  QString lastPill;
  QObject::connect(&logic(), &HomeLogic::stateChanged, m_page, [&] {
    if (m_page->isRecordingPillShown()) lastPill = m_page->recordingPillText();
  });
  click(m_page->recordButton());
  ASSERT_TRUE(waitFor([&] { return logic().isStoppingRecording() || !logic().isRecording(); }));
  EXPECT_EQ(logic().recordSeconds(), 900);
  ASSERT_TRUE(waitFor([&] { return !logic().isStoppingRecording(); }));
  EXPECT_TRUE(m_watcher->saw("Prompt"));
  EXPECT_TRUE(
      m_watcher->saw("Maximum recording duration reached, recording stopped automatically."));
  EXPECT_EQ(m_watcher->saveDialogs, 1);
  EXPECT_EQ(lastPill, "15:00");  // shown as the limit is reached, then the stop
  EXPECT_EQ(albumFiles(albumFolder(), "Video_*.mp4").size(), 1);
}

TEST_F(HomeTest, TwoPhotosWithinOneSecondKeepBothFiles) {
  start({kWebcam});
  const QDateTime frozen = QDateTime(QDate(2025, 3, 4), QTime(9, 5, 7));
  TimeSource::setClock([frozen] { return frozen; });
  for (int i = 0; i < 3; ++i) {
    click(m_page->photoButton());
    waitIdle();
  }
  EXPECT_EQ(albumFiles(albumFolder(), "Photo_*.png"),
            (QStringList{"Photo_20250304-090507.png", "Photo_20250304-090507_2.png",
                         "Photo_20250304-090507_3.png"}));
  for (const QString& name : albumFiles(albumFolder(), "Photo_*.png")) {
    EXPECT_TRUE(QImageReader(albumFolder() + name).canRead()) << name.toStdString();
  }
}

TEST_F(HomeTest, PhotoPressWithTheDelayOffDuringACountdownTakesOnePhotoAndEndsIt) {
  start({kWebcam});
  click(m_page->delaySelector());  // mode 1: 2 s
  click(m_page->photoButton());
  ASSERT_TRUE(m_page->isCountdownPillShown());
  for (int i = 0; i < 3; ++i) click(m_page->delaySelector());  // back to 0
  click(m_page->photoButton());
  EXPECT_FALSE(m_page->isCountdownPillShown());
  EXPECT_FALSE(logic().isDelayTimerActive());
  waitIdle();
  QTest::qWait(int(TimeSource::real(std::chrono::milliseconds(3000)).count()));
  waitIdle();
  EXPECT_EQ(albumFiles(albumFolder(), "Photo_*.png").size(), 1);
}

TEST_F(HomeTest, DevicePopupListsTheCamerasMarksTheCurrentOneAndSwitches) {
  start({kWebcam, kSquare});
  ASSERT_EQ(devicesManager().selectedDevice()->productName, kWebcam.name);
  click(m_page->zoomButton());
  EXPECT_EQ(m_page->zoomText(), "2X");

  click(m_page->deviceChip());
  ASSERT_TRUE(OverlayService::instance().isShowing(DeviceSelectionPop::kTag));
  auto* pop = qobject_cast<DeviceSelectionPop*>(
      OverlayService::instance().dialogContent(DeviceSelectionPop::kTag));
  ASSERT_NE(pop, nullptr);
  ASSERT_TRUE(waitFor([&] { return pop->rows().size() == 2; }));
  EXPECT_EQ(pop->markedRow(), 0);
  EXPECT_EQ(pop->deviceList()[1].productName, kSquare.name);
  // Below the chip, centred in the window.
  ASSERT_TRUE(waitFor([&] { return pop->isVisible(); }));
  QWidget* root = OverlayService::instance().root();
  const QRect chip(m_page->deviceChip()->mapTo(root, QPoint(0, 0)), m_page->deviceChip()->size());
  const QRect panel(pop->mapTo(root, QPoint(0, 0)), pop->size());
  EXPECT_EQ(panel.top(), chip.bottom() + 1 + di(DeviceSelectionPop::kGapBelowAnchor));
  EXPECT_NEAR(panel.center().x(), root->width() / 2, 1);
  EXPECT_EQ(panel.height(),
            2 * di(DeviceSelectionPop::kPadding) + 2 * di(DeviceSelectionPop::kRowHeight));

  click(pop->rows()[1]);
  ASSERT_TRUE(waitFor([&] {
    return devicesManager().selectedDevice() &&
           devicesManager().selectedDevice()->productName == kSquare.name && previewShowsPicture();
  }));
  EXPECT_EQ(m_page->zoomText(), "1X");
  EXPECT_EQ(m_page->titleText(), kSquare.name);
  ASSERT_TRUE(waitFor([&] {
    const QRect shown = m_page->previewRect();
    return shown.isValid() && std::abs(shown.width() - shown.height()) <= 1;
  }));

  // A tap outside closes the popup without a choice.
  waitIdle();
  click(m_page->deviceChip());
  ASSERT_TRUE(OverlayService::instance().isShowing(DeviceSelectionPop::kTag));
  const QPoint outside(5, root->height() - 5);
  QWidget* mask = root->childAt(outside);
  ASSERT_NE(mask, nullptr);
  QTest::mouseClick(mask, Qt::LeftButton, {}, mask->mapFrom(root, outside));
  ASSERT_TRUE(
      waitFor([] { return !OverlayService::instance().isShowing(DeviceSelectionPop::kTag); }));
  drainEvents();
  EXPECT_EQ(devicesManager().selectedDevice()->productName, kSquare.name);
}

TEST_F(HomeTest, WithoutADeviceTheControlsAreDimmedAndTheAlbumStillOpens) {
  start({});
  EXPECT_EQ(m_page->titleText(), "No device");
  EXPECT_EQ(m_page->chipText(), "No device");
  EXPECT_TRUE(m_page->isOfflineShown());
  EXPECT_EQ(m_page->preview(), nullptr);
  for (QWidget* control : {m_page->delaySelector(), m_page->photoButton(), m_page->recordButton(),
                           m_page->zoomButton()}) {
    EXPECT_TRUE(HomePage::isDimmed(control)) << control->objectName().toStdString();
    click(control);
  }
  drainEvents();
  EXPECT_EQ(logic().delayTakeStatus(), 0);
  EXPECT_EQ(logic().zoomLevel(), 1);
  EXPECT_TRUE(m_watcher->texts.isEmpty());

  // The chip with no device attached: the notice with its confirm button only.
  click(m_page->deviceChip());
  ASSERT_TRUE(waitFor([] { return OverlayService::instance().isShowing("confirm"); }));
  EXPECT_FALSE(OverlayService::instance().isShowing(DeviceSelectionPop::kTag));
  ASSERT_TRUE(waitFor([&] { return m_watcher->saw("Please insert the device first!"); }));
  OverlayService::instance().dismiss("confirm", true);

  click(m_page->thumbnailButton());
  ASSERT_TRUE(waitFor([] { return Router::instance().currentRoute() == "/album"; }));
}

TEST_F(HomeTest, ZoomTapsAreAllDeliveredAndCoalesceWhileOneIsInFlight) {
  start({kWebcam});
  m_service->holdZoom = true;
  // Three taps well inside the tap throttle's window: none is dropped.
  for (const char* expected : {"2X", "3X", "1X"}) {
    QTest::mouseClick(m_page->zoomButton(), Qt::LeftButton, {},
                      m_page->zoomButton()->rect().center());
    EXPECT_EQ(m_page->zoomText(), expected);
  }
  EXPECT_EQ(m_service->zoomLevels, QList<double>{1.34});
  EXPECT_EQ(logic().pendingZoom(), 1.0);
  m_service->releaseZoom();
  ASSERT_TRUE(waitFor([&] { return !logic().isZoomSubmitting(); }));
  EXPECT_EQ(m_service->zoomLevels, (QList<double>{1.34, 1.0}));
}

TEST_F(HomeTest, MissingControllerShowsFailAndLeavesNoRecordingOrDialogBehind) {
  start({kWebcam});
  const auto missing = [](const QString& id) -> std::shared_ptr<DeviceController> {
    throw DeviceControllerNotFound(id);
  };

  // At the start.
  logic().setControllerLookup(missing);
  click(m_page->recordButton());
  ASSERT_TRUE(waitFor([&] { return m_watcher->saw("Fail"); }));
  EXPECT_FALSE(logic().isRecording());
  EXPECT_FALSE(logic().isRecordTimerActive());
  EXPECT_FALSE(m_page->isRecordingPillShown());

  // At the stop, while the dialog shows: the capture layer is stopped too.
  logic().setControllerLookup({});
  m_watcher->clear();
  click(m_page->recordButton());
  ASSERT_TRUE(waitFor([&] { return orvexSDK().cameraManager().recordingPath().has_value(); }));
  logic().setControllerLookup(missing);
  click(m_page->recordButton());
  ASSERT_TRUE(waitFor([&] { return m_watcher->saw("Fail"); }));
  waitIdle();
  EXPECT_FALSE(logic().isRecording());
  EXPECT_FALSE(logic().isStoppingRecording());
  EXPECT_FALSE(OverlayService::instance().isShowing(HomeLogic::kSaveProgressDialogTag));
  ASSERT_TRUE(waitFor([] { return !orvexSDK().cameraManager().recordingPath().has_value(); }));

  // And a photo.
  m_watcher->clear();
  click(m_page->photoButton());
  ASSERT_TRUE(waitFor([&] { return m_watcher->saw("Fail"); }));
  waitIdle();
  EXPECT_FALSE(logic().isTakingPhoto());
}

TEST_F(HomeTest, SettingsAndAlbumWaitForTheRecordingAndThePreviewReturnsFromSettings) {
  start({kWebcam});
  click(m_page->recordButton());
  ASSERT_TRUE(logic().isRecording());
  for (QWidget* control : {m_page->settingsButton(), m_page->thumbnailButton()}) {
    m_watcher->clear();
    click(control);
    ASSERT_TRUE(
        waitFor([&] { return m_watcher->saw("Recording in progress, please stop first!"); }));
    EXPECT_EQ(Router::instance().currentRoute(), "/home");
  }
  // The chip still opens the popup while recording.
  click(m_page->deviceChip());
  EXPECT_TRUE(OverlayService::instance().isShowing(DeviceSelectionPop::kTag));
  OverlayService::instance().dismiss(DeviceSelectionPop::kTag);
  click(m_page->recordButton());
  waitIdle();

  click(m_page->settingsButton());
  ASSERT_EQ(Router::instance().currentRoute(), "/setting");
  EXPECT_FALSE(logic().isCurrentPage());
  EXPECT_EQ(m_page->preview(), nullptr);
  ASSERT_TRUE(Router::instance().pop());
  ASSERT_TRUE(waitFor([&] { return logic().isCurrentPage() && previewShowsPicture(); }));
}

// --- desktop conventions -------------------------------------------------------------

// Escape closes the topmost popup or dialog (a confirmation answers
// "cancel"; the save dialog stays), else goes back one screen; on the
// capture screen it does nothing. F11 toggles the viewer's full screen.
TEST_F(HomeTest, EscapeClosesTheTopmostPopupOrDialogThenGoesBackOneScreen) {
  start({kWebcam, kSquare});
  AppWindow* window = AppWindow::instance();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  // Keys go where the keyboard focus is.
  const auto key = [&](Qt::Key k) {
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : window, k);
  };
  click(m_page->photoButton());  // a file for the album
  waitIdle();

  // The capture screen: nothing.
  key(Qt::Key_Escape);
  drainEvents();
  EXPECT_EQ(Router::instance().currentRoute(), "/home");
  EXPECT_EQ(OverlayService::instance().dialogCount(), 0);

  // The device popup, with the focus on one of its rows.
  click(m_page->deviceChip());
  auto* pop = qobject_cast<DeviceSelectionPop*>(
      OverlayService::instance().dialogContent(DeviceSelectionPop::kTag));
  ASSERT_NE(pop, nullptr);
  ASSERT_TRUE(waitFor([&] { return pop->rows().size() == 2; }));
  ASSERT_TRUE(waitFor([&] { return pop->rows()[1]->isVisible(); }));
  pop->rows()[1]->setFocus(Qt::TabFocusReason);
  ASSERT_EQ(QApplication::focusWidget(), pop->rows()[1]);
  key(Qt::Key_Escape);
  ASSERT_TRUE(
      waitFor([] { return !OverlayService::instance().isShowing(DeviceSelectionPop::kTag); }));
  drainEvents();
  EXPECT_EQ(devicesManager().selectedDevice()->productName, kWebcam.name);
  EXPECT_EQ(Router::instance().currentRoute(), "/home");

  // Settings: its popup first, then the screen.
  click(m_page->settingsButton());
  ASSERT_EQ(Router::instance().currentRoute(), "/setting");
  SettingPage* setting = nullptr;
  ASSERT_TRUE(waitFor([&] { return (setting = window->findChild<SettingPage*>()) != nullptr; }));
  click(setting->cameraValueBox());
  ASSERT_TRUE(
      waitFor([] { return OverlayService::instance().isShowing(ResolutionSelectionPop::kTag); }));
  key(Qt::Key_Escape);
  ASSERT_TRUE(
      waitFor([] { return !OverlayService::instance().isShowing(ResolutionSelectionPop::kTag); }));
  EXPECT_EQ(Router::instance().currentRoute(), "/setting");
  key(Qt::Key_Escape);
  ASSERT_TRUE(waitFor([&] {
    return Router::instance().currentRoute() == "/home" && logic().isCurrentPage() &&
           previewShowsPicture();
  }));

  // The album: the delete confirmation answers "cancel", then the
  // selection ends, then the screen.
  click(m_page->thumbnailButton());
  AlbumPage* album = nullptr;
  ASSERT_TRUE(waitFor([&] {
    album = window->findChild<AlbumPage*>();
    return album && album->isVisible() && album->logic()->runningOperations() == 0 &&
           !album->logic()->isLoading() && !album->logic()->mediaFiles().isEmpty();
  }));
  const QString photo = album->logic()->mediaFiles().first().path();
  QTest::mouseClick(album->grid()->viewport(), Qt::LeftButton, Qt::ControlModifier,
                    album->grid()->cellRect(0).center());
  ASSERT_TRUE(album->logic()->isSelectMode());
  key(Qt::Key_Delete);
  ASSERT_TRUE(waitFor([] { return OverlayService::instance().isShowing(AppToast::kConfirmTag); }));
  key(Qt::Key_Escape);
  // The keyboard is the album's again at once (the next Escape is its own).
  EXPECT_EQ(QApplication::focusWidget(), album);
  ASSERT_TRUE(waitFor([] { return !OverlayService::instance().isShowing(AppToast::kConfirmTag); }));
  drainEvents();
  EXPECT_TRUE(QFileInfo::exists(photo));
  EXPECT_TRUE(album->logic()->isSelectMode());
  EXPECT_EQ(album->logic()->selectedCount(), 1);
  key(Qt::Key_Escape);
  EXPECT_FALSE(album->logic()->isSelectMode());
  EXPECT_EQ(Router::instance().currentRoute(), "/album");

  // The viewer: F11 in and out of full screen, then Escape back to the album.
  test::openTapThrottle();
  QTest::mouseClick(album->grid()->viewport(), Qt::LeftButton, {},
                    album->grid()->cellRect(0).center());
  MediaViewer* viewer = nullptr;
  ASSERT_TRUE(waitFor([&] {
    viewer = window->findChild<MediaViewer*>();
    return viewer && viewer->isVisible() && QApplication::focusWidget() == viewer;
  }));
  MediaViewerLogic* viewerLogic = viewer->logic();
  key(Qt::Key_F11);
  EXPECT_TRUE(viewerLogic->isFullScreen());
  EXPECT_TRUE(window->isFullScreen());
  key(Qt::Key_F11);
  EXPECT_FALSE(viewerLogic->isFullScreen());
  EXPECT_FALSE(window->isFullScreen());
  key(Qt::Key_F11);  // Escape leaves it too
  EXPECT_TRUE(window->isFullScreen());
  key(Qt::Key_Escape);
  EXPECT_FALSE(window->isFullScreen());
  key(Qt::Key_Escape);
  ASSERT_TRUE(waitFor([&] { return window->findChild<MediaViewer*>() == nullptr; }));
  EXPECT_EQ(Router::instance().currentRoute(), "/album");
  key(Qt::Key_Escape);
  ASSERT_TRUE(waitFor(
      [&] { return Router::instance().currentRoute() == "/home" && logic().isCurrentPage(); }));

  // The save dialog stays: it closes when the recording is saved.
  click(m_page->recordButton());
  ASSERT_TRUE(waitFor([&] { return logic().recordSeconds() >= 1; }));
  click(m_page->recordButton());
  ASSERT_TRUE(OverlayService::instance().isShowing(HomeLogic::kSaveProgressDialogTag));
  key(Qt::Key_Escape);
  EXPECT_TRUE(OverlayService::instance().isShowing(HomeLogic::kSaveProgressDialogTag));
  waitIdle();
  EXPECT_EQ(Router::instance().currentRoute(), "/home");
}

// Ctrl+Q asks to close as the window's close button does: the camera is
// released, and a recording being saved is waited for.
TEST_F(HomeTest, CtrlQClosesTheWindowAfterARunningSave) {
  const struct {
    const char* name;
    bool saving;
  } cases[] = {{"idle", false}, {"while a recording is saved", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    start({kWebcam});
    AppWindow* window = AppWindow::instance();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    const qsizetype videosBefore = albumFiles(albumFolder(), "Video_*.mp4").size();
    if (c.saving) {
      click(m_page->recordButton());
      ASSERT_TRUE(waitFor([&] { return logic().recordSeconds() >= 2; }));
      click(m_page->recordButton());
      ASSERT_TRUE(waitFor([] { return devicesManager().runningSaves() == 1; }));
    }
    bool closedBeforeSaved = false;
    const QMetaObject::Connection watching =
        QObject::connect(&devicesManager(), &DevicesManager::savesFinished,
                         [&] { closedBeforeSaved = !window->isVisible(); });
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : window, Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return !window->isVisible(); }));
    QObject::disconnect(watching);
    EXPECT_FALSE(closedBeforeSaved);
    EXPECT_EQ(albumFiles(albumFolder(), "Video_*.mp4").size(), videosBefore + (c.saving ? 1 : 0));
    EXPECT_TRUE(albumFiles(albumFolder(), "*_tmp.mp4").isEmpty());
    EXPECT_FALSE(orvexSDK().cameraManager().recordingPath().has_value());
  }
}

// A recording ended by a camera switch says so; one ended by an unplug
// keeps its own text. Both keep the recording.
TEST_F(HomeTest, TheRecordingKeptToastSaysWhetherTheCameraWasSwitchedOrUnplugged) {
  const struct {
    const char* name;
    bool unplug;
    const char* text;
  } cases[] = {
      {"switch", false, "Camera switched: the recording was saved"},
      {"unplug", true, "Camera disconnected: the recording was saved"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    start({kWebcam, kSquare});
    const qsizetype videosBefore = albumFiles(albumFolder(), "Video_*.mp4").size();
    click(m_page->recordButton());
    ASSERT_TRUE(waitFor([&] { return logic().recordSeconds() >= 1; }));
    m_watcher->clear();
    if (c.unplug) {
      writeFixture({kSquare});
    } else {
      click(m_page->deviceChip());
      auto* pop = qobject_cast<DeviceSelectionPop*>(
          OverlayService::instance().dialogContent(DeviceSelectionPop::kTag));
      ASSERT_NE(pop, nullptr);
      ASSERT_TRUE(waitFor([&] { return pop->rows().size() == 2; }));
      click(pop->rows()[1]);
    }
    ASSERT_TRUE(waitFor([&] {
      return devicesManager().selectedDevice() &&
             devicesManager().selectedDevice()->productName == kSquare.name &&
             previewShowsPicture();
    }));
    ASSERT_TRUE(waitFor([&] { return m_watcher->saw(c.text); }));
    EXPECT_FALSE(m_watcher->saw(c.unplug ? "Camera switched: the recording was saved"
                                         : "Camera disconnected: the recording was saved"));
    EXPECT_FALSE(logic().isRecording());
    waitIdle();
    ASSERT_TRUE(waitFor(
        [&] { return albumFiles(albumFolder(), "Video_*.mp4").size() == videosBefore + 1; }));
  }
}

// The moment a photo is taken, at once or at the end of a countdown, a white
// flash covers the picture and fades; with ORVEX_SCREENSHOT_DIR the flashed
// screen is saved.
TEST_F(HomeTest, APhotoFlashesThePreviewWhite) {
  start({kWebcam});
  const QString outDir = qEnvironmentVariable("ORVEX_SCREENSHOT_DIR");
  // The smallest channel over a grid of points of the picture.
  const auto darkest = [&](const QImage& shot) {
    const QRect picture = m_page->previewRect();
    const double ratio = shot.devicePixelRatio();
    int lowest = 255;
    for (int i = 1; i < 8; ++i) {
      for (int j = 1; j < 8; ++j) {
        const QColor colour =
            shot.pixelColor(int((picture.left() + picture.width() * i / 8) * ratio),
                            int((picture.top() + picture.height() * j / 8) * ratio));
        lowest = std::min({lowest, colour.red(), colour.green(), colour.blue()});
      }
    }
    return lowest;
  };
  const struct {
    const char* name;
    int delayMode;
  } cases[] = {{"at once", 0}, {"after a countdown", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    while (logic().delayTakeStatus() != c.delayMode) click(m_page->delaySelector());
    EXPECT_FALSE(m_page->shutterFlash()->isVisible());
    // Drawn as the shutter goes (the page's own reaction comes first).
    QImage flashed;
    const QMetaObject::Connection grabbing = QObject::connect(
        &logic(), &HomeLogic::shutter, [&] { flashed = m_page->grab().toImage(); });
    click(m_page->photoButton());
    EXPECT_EQ(c.delayMode > 0, m_page->isCountdownPillShown());
    ASSERT_TRUE(waitFor([&] { return !flashed.isNull(); }));
    QObject::disconnect(grabbing);
    if (!outDir.isEmpty()) {
      QDir().mkpath(outDir);
      flashed.save(QStringLiteral("%1/home_flash_%2.png").arg(outDir).arg(c.delayMode));
    }
    EXPECT_GE(darkest(flashed), 225);
    // Then it fades away and the picture is back.
    ASSERT_TRUE(waitFor([&] { return !m_page->shutterFlash()->isVisible(); }));
    waitIdle();
    EXPECT_LT(darkest(m_page->grab().toImage()), 200);
  }
}

// --- screens -------------------------------------------------------------------

// Each state at the default and the minimum window size: every control
// inside the window and clear of the others, the picture mirrored at the
// camera's aspect; with ORVEX_SCREENSHOT_DIR the screens are saved as PNG.
// --- sound ------------------------------------------------------------------------

TEST(SoundLevelMeterTest, PeaksLightAtOnceOnADecibelScaleAndFallSmoothly) {
  struct Case {
    double peak;
    double position;
  };
  const Case scale[] = {{1.0, 1.0},   {2.0, 1.0},          {0.1, 40.0 / 60},
                        {0.001, 0.0}, {1e-9, 0.0},         {0.0, 0.0},
                        {-1.0, 0.0},  {std::nan(""), 0.0}, {0.5, (20 * std::log10(0.5) + 60) / 60}};
  for (const Case& c : scale) {
    EXPECT_NEAR(SoundLevelMeter::scalePosition(c.peak), c.position, 1e-9) << c.peak;
  }

  SoundLevelMeter meter;
  meter.resize(120, 16);
  meter.show();
  meter.setPeak(1.0);
  EXPECT_EQ(meter.litSegments(), SoundLevelMeter::kSegments);
  // A quieter peak does not pull the level down: it falls by itself, step
  // by step (never straight to dark), to the quieter peak's level and then on.
  meter.setPeak(0.01);
  EXPECT_EQ(meter.litSegments(), SoundLevelMeter::kSegments);
  QList<int> seen{meter.litSegments()};
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(waitFor(
      [&] {
        if (meter.litSegments() != seen.last()) seen << meter.litSegments();
        return meter.litSegments() == 0;
      },
      5000));
  EXPECT_GT(seen.size(), 4) << "falls in steps";
  EXPECT_GE(clock.elapsed(), 800) << "not at once";
  // Hidden, it goes dark and its timer stops.
  meter.setPeak(0.5);
  EXPECT_GT(meter.litSegments(), 0);
  meter.hide();
  EXPECT_EQ(meter.litSegments(), 0);
}

TEST_F(HomeTest, ARecordingWithSoundShowsTheMeterAndASilentOneSaysSoOnce) {
  start({kWebcam});
  const auto cameraId = [] { return orvexSDK().cameraManager().cameraId(); };
  const SoundInput microphone{SoundInput::Kind::cameraMicrophone, QStringLiteral("Webcam Audio")};
  const QString silentText = orvex::tr(LanguageIntl::recordingWithoutSound);

  // Whether the meter shows from the start of a recording.
  struct Case {
    const char* what;
    bool sound;
    SoundInput input;
    bool meter;
  };
  const Case cases[] = {
      {"sound and a microphone", true, microphone, true},
      {"sound and the default input",
       true,
       {SoundInput::Kind::defaultInput, QStringLiteral("Headset")},
       true},
      {"no sound asked for", false, microphone, false},
      {"sound but no input", true, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_service->input = c.input;
    devicesManager().setRecordingOptions({c.sound, RecordQuality::standard});
    click(m_page->recordButton());
    ASSERT_TRUE(logic().isRecording());
    EXPECT_EQ(m_page->isSoundMeterShown(), c.meter);
    if (c.meter) {
      Q_EMIT m_service->soundLevel(cameraId(), 1.0);
      EXPECT_EQ(m_page->soundMeter()->litSegments(), SoundLevelMeter::kSegments);
      // Another camera's level is not this recording's.
      Q_EMIT m_service->soundLevel(cameraId() + 5, 0.0);
      EXPECT_EQ(m_page->soundMeter()->litSegments(), SoundLevelMeter::kSegments);
    }
    ASSERT_TRUE(waitFor([&] { return logic().recordSeconds() >= 1; }));
    click(m_page->recordButton());
    EXPECT_FALSE(m_page->isSoundMeterShown()) << "hidden once the recording ends";
    waitIdle();
    ASSERT_TRUE(waitFor(
        [] { return !OverlayService::instance().isShowing(HomeLogic::kSaveProgressDialogTag); }));
  }

  // Sound asked for and none at the start: the service says so while the
  // recording starts. The toast comes once, not for the following
  // recordings, and again after an input was seen in between.
  devicesManager().setRecordingOptions({true, RecordQuality::standard});
  struct Silent {
    const char* what;
    bool inputSeenBefore;
    bool toast;
  };
  const Silent silentRecordings[] = {
      {"first", false, true},       {"second", false, false},
      {"third", false, false},      {"after a microphone came and went", true, true},
      {"then again", false, false},
  };
  for (const Silent& step : silentRecordings) {
    SCOPED_TRACE(step.what);
    if (step.inputSeenBefore) {
      m_service->input = microphone;
      Q_EMIT m_service->soundInputsChanged();
    }
    m_service->input = {};
    Q_EMIT m_service->soundInputsChanged();
    m_watcher->clear();
    click(m_page->recordButton());
    ASSERT_TRUE(logic().isRecording());
    Q_EMIT m_service->recordingWithoutSound(cameraId());
    EXPECT_FALSE(m_page->isSoundMeterShown());
    ASSERT_TRUE(waitFor([&] { return logic().recordSeconds() >= 1; }));
    drainEvents();
    EXPECT_EQ(m_watcher->saw(silentText), step.toast);
    click(m_page->recordButton());
    waitIdle();
    ASSERT_TRUE(waitFor(
        [] { return !OverlayService::instance().isShowing(HomeLogic::kSaveProgressDialogTag); }));
  }
  devicesManager().setRecordingOptions({});
}

TEST_F(HomeTest, ScreensAtDefaultAndMinimumSize) {
  start({kWebcam, kSquare});
  const QString outDir = qEnvironmentVariable("ORVEX_SCREENSHOT_DIR");
  if (!outDir.isEmpty()) QDir().mkpath(outDir);
  AppWindow* window = AppWindow::instance();
  struct Size {
    const char* name;
    QSize size;
  };
  const Size sizes[] = {{"default", AppRunner::kWindowSize},
                        {"minimum", AppRunner::kMinimumWindowSize}};

  const auto save = [&](const char* sizeName, const char* state) {
    QTest::qWait(150);  // a few frames of the picture and the overlays
    const QImage shot = window->grab().toImage();
    EXPECT_EQ(shot.size() / shot.devicePixelRatio(), window->size());
    if (!outDir.isEmpty()) {
      shot.save(QStringLiteral("%1/home_%2_%3.png").arg(outDir, sizeName, state));
    }
    return shot;
  };
  const auto checkLayout = [&] {
    const QRect page = m_page->rect();
    QList<QRect> placed;
    for (QWidget* control : {m_page->settingsButton(), m_page->deviceChip(),
                             m_page->delaySelector(), m_page->photoButton(), m_page->recordButton(),
                             m_page->zoomButton(), m_page->thumbnailButton()}) {
      const QRect r(control->mapTo(m_page, QPoint(0, 0)), control->size());
      EXPECT_TRUE(page.contains(r)) << control->objectName().toStdString();
      for (const QRect& other : placed) EXPECT_FALSE(r.intersects(other));
      placed << r;
    }
  };

  for (const Size& s : sizes) {
    SCOPED_TRACE(s.name);
    window->resize(s.size);
    ASSERT_TRUE(waitFor([&] { return m_page->size() == window->size(); }));
    ASSERT_TRUE(waitFor([&] { return previewShowsPicture(); }));
    checkLayout();

    // Online, idle: the picture is mirrored (the pattern's red corner block
    // is at the top left of the camera's picture, so at the top right here).
    // The first frames reach the window some turns after the preview has a
    // camera: the drawn picture is what is waited for.
    QColor topRight;
    QColor topLeft;
    const bool mirrored = waitFor([&] {
      const QImage shot = window->grab().toImage();
      const QRect preview = m_page->previewRect();
      const double ratio = shot.devicePixelRatio();
      topRight = shot.pixelColor(int((preview.right() - preview.width() / 32) * ratio),
                                 int((preview.top() + preview.height() / 32) * ratio));
      topLeft = shot.pixelColor(int((preview.left() + preview.width() / 32) * ratio),
                                int((preview.top() + preview.height() / 32) * ratio));
      return topRight.red() > 180 && topRight.blue() < 90 && topLeft.blue() > 180;
    });
    EXPECT_TRUE(mirrored) << "top right " << topRight.name().toStdString() << ", top left "
                          << topLeft.name().toStdString();
    const QRect preview = m_page->previewRect();
    EXPECT_NEAR(double(preview.width()) / preview.height(), 16.0 / 9.0, 0.02);
    save(s.name, "online_idle");

    // Countdown (mode 3 shows "10 S" right after the press).
    while (logic().delayTakeStatus() != 3) click(m_page->delaySelector());
    click(m_page->photoButton());
    EXPECT_EQ(m_page->countdownPillText(), "10 S");
    save(s.name, "countdown");
    while (logic().delayTakeStatus() != 0) click(m_page->delaySelector());
    ASSERT_TRUE(waitFor([&] { return logic().delaySeconds() == 0; }));
    waitIdle();

    // Recording with sound (its level meter beside the timer), then the
    // save dialog.
    m_service->input = {SoundInput::Kind::cameraMicrophone, QStringLiteral("Webcam Audio")};
    devicesManager().setRecordingOptions({true, RecordQuality::standard});
    click(m_page->recordButton());
    ASSERT_TRUE(waitFor([&] { return logic().recordSeconds() >= 2; }));
    Q_EMIT m_service->soundLevel(orvexSDK().cameraManager().cameraId(), 0.7);
    ASSERT_TRUE(m_page->isSoundMeterShown());
    {
      const QWidget* meter = m_page->soundMeter();
      const QRect meterRect(meter->mapTo(m_page, QPoint(0, 0)), meter->size());
      EXPECT_TRUE(m_page->previewRect().contains(meterRect));
      EXPECT_GE(meterRect.height(), 8);
    }
    save(s.name, "recording");
    click(m_page->recordButton());
    ASSERT_TRUE(OverlayService::instance().isShowing(HomeLogic::kSaveProgressDialogTag));
    save(s.name, "save_dialog");
    waitIdle();
    ASSERT_TRUE(waitFor(
        [] { return !OverlayService::instance().isShowing(HomeLogic::kSaveProgressDialogTag); }));

    // The device popup with both cameras.
    click(m_page->deviceChip());
    auto* pop = qobject_cast<DeviceSelectionPop*>(
        OverlayService::instance().dialogContent(DeviceSelectionPop::kTag));
    ASSERT_NE(pop, nullptr);
    ASSERT_TRUE(waitFor([&] { return pop->rows().size() == 2; }));
    save(s.name, "device_popup");
    OverlayService::instance().dismiss(DeviceSelectionPop::kTag);
    ASSERT_TRUE(
        waitFor([] { return !OverlayService::instance().isShowing(DeviceSelectionPop::kTag); }));

    devicesManager().setRecordingOptions({});
    m_service->input = {};

    // Offline.
    writeFixture({});
    ASSERT_TRUE(waitFor([&] { return m_page->isOfflineShown(); }));
    checkLayout();
    save(s.name, "offline");
    writeFixture({kWebcam, kSquare});
    ASSERT_TRUE(waitFor([&] { return previewShowsPicture(); }));
    waitIdle();
  }
}

// --- keyboard ----------------------------------------------------------------------

TEST_F(HomeTest, SpaceTakesAPhotoRRecordsAndTabShowsAFocusRing) {
  start({kWebcam});
  AppWindow* window = AppWindow::instance();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  // Keys go where the keyboard focus is (nowhere in particular at first).
  const auto press = [&](int key) {
    ASSERT_TRUE(waitFor([] { return !EasyThrottle::isClosed(); }, 5000));
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : window, Qt::Key(key));
  };

  press(Qt::Key_Space);
  ASSERT_TRUE(waitFor([&] { return albumFiles(albumFolder(), "Photo_*.png").size() == 1; }));
  waitIdle();

  press(Qt::Key_R);
  ASSERT_TRUE(logic().isRecording());
  EXPECT_EQ(m_page->recordButton()->spokenName(), "Stop recording");
  ASSERT_TRUE(waitFor([&] { return logic().recordSeconds() >= 1; }));
  press(Qt::Key_R);
  EXPECT_FALSE(logic().isRecording());
  waitIdle();
  ASSERT_TRUE(waitFor([&] { return albumFiles(albumFolder(), "Video_*.mp4").size() == 1; }));
  ASSERT_TRUE(waitFor(
      [] { return !OverlayService::instance().isShowing(HomeLogic::kSaveProgressDialogTag); }));
  EXPECT_EQ(m_page->recordButton()->spokenName(), "Start recording");

  // Tab visits every control of the screen; the focused one shows its ring
  // in the drawn window, the others none.
  const QList<AppGesture*> controls = {m_page->settingsButton(), m_page->deviceChip(),
                                       m_page->delaySelector(),  m_page->photoButton(),
                                       m_page->recordButton(),   m_page->zoomButton(),
                                       m_page->controlsButton(), m_page->thumbnailButton()};
  QList<AppGesture*> visited;
  for (int i = 0; i < 2 * controls.size() && visited.size() < controls.size(); ++i) {
    press(Qt::Key_Tab);
    auto* focused = qobject_cast<AppGesture*>(QApplication::focusWidget());
    if (!focused || !controls.contains(focused) || visited.contains(focused)) continue;
    visited << focused;
    EXPECT_TRUE(focused->isFocusRingShown()) << focused->objectName().toStdString();
    for (AppGesture* other : controls) {
      if (other != focused) {
        EXPECT_FALSE(other->isFocusRingShown());
      }
    }
  }
  EXPECT_EQ(visited.size(), controls.size());

  // The ring as drawn: on the photo button's edge, in the ring's blue.
  m_page->photoButton()->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(m_page->photoButton()->isFocusRingShown());
  const QRect button(m_page->photoButton()->mapTo(window, QPoint(0, 0)),
                     m_page->photoButton()->size());
  QImage shot;
  QColor edge;
  // Until the ring is painted (the window repaints on its next update).
  const bool ringDrawn = waitFor([&] {
    shot = window->grab().toImage();
    const double ratio = shot.devicePixelRatio();
    edge = shot.pixelColor(int((button.left() + 0.5) * ratio), int(button.center().y() * ratio));
    return edge.red() < 120 && edge.blue() > 200;
  });
  const QString outDir = qEnvironmentVariable("ORVEX_SCREENSHOT_DIR");
  if (!outDir.isEmpty()) {
    QDir().mkpath(outDir);
    shot.save(outDir + QStringLiteral("/home_focus_ring.png"));
  }
  EXPECT_TRUE(ringDrawn) << edge.name().toStdString();

  // Enter taps the focused control; a mouse press hides the ring.
  press(Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return albumFiles(albumFolder(), "Photo_*.png").size() == 2; }));
  waitIdle();
  click(m_page->zoomButton());
  EXPECT_FALSE(m_page->photoButton()->isFocusRingShown());

  // On another screen the keys take nothing (Space there taps the focused
  // control, here the back button, so the focus is cleared first).
  click(m_page->settingsButton());
  ASSERT_EQ(Router::instance().currentRoute(), "/setting");
  if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
  press(Qt::Key_Space);
  press(Qt::Key_R);
  drainEvents();
  EXPECT_EQ(Router::instance().currentRoute(), "/setting");
  EXPECT_FALSE(logic().isRecording());
  EXPECT_EQ(albumFiles(albumFolder(), "Photo_*.png").size(), 2);
}

// --- legibility ------------------------------------------------------------------

// The window as a person sees it, with the tooltip and menu windows over it
// (on a canvas that also holds what reaches past the window's edge).
QImage seenWindow(QWidget* window) {
  QList<QWidget*> popups;
  QRect canvas = window->rect();
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top == window || !top->isVisible()) continue;
    if (!top->inherits("QTipLabel") && !top->inherits("QMenu")) continue;
    popups << top;
    canvas |= QRect(window->mapFromGlobal(top->mapToGlobal(QPoint(0, 0))), top->size());
  }
  QImage shot(canvas.size(), QImage::Format_RGB32);
  shot.fill(QColor(0x40, 0x40, 0x40));  // the desktop around the window
  QPainter painter(&shot);
  painter.translate(-canvas.topLeft());
  painter.drawPixmap(0, 0, window->grab());
  for (QWidget* top : popups) {
    painter.drawPixmap(window->mapFromGlobal(top->mapToGlobal(QPoint(0, 0))), top->grab());
  }
  return shot;
}

// The main screens at the minimum window in one language: every text at
// least 11 px and whole, every control named, shown with its name as tooltip
// when it is an icon, and at least 24 px each way to hit. With
// ORVEX_SCREENSHOT_DIR the screens are saved.
class LegibilityTest : public HomeTest, public ::testing::WithParamInterface<LanguageType> {};

TEST_P(LegibilityTest, TextsAreReadableAndWholeAndControlsNamedAtTheMinimumWindow) {
  {
    QSettings settings;
    settings.setValue(QString::fromLatin1(kAppLanguageKey), languageCode(GetParam()));
  }
  start({test::withWebcamControls(kWebcam), kSquare});
  AppWindow* window = AppWindow::instance();
  window->resize(AppRunner::kMinimumWindowSize);
  ASSERT_TRUE(waitFor([&] { return m_page->size() == window->size(); }));
  const QString outDir = qEnvironmentVariable("ORVEX_SCREENSHOT_DIR");
  if (!outDir.isEmpty()) QDir().mkpath(outDir);
  const auto check = [&](const char* state) {
    SCOPED_TRACE(state);
    // Fades and slides run in real time (from the first tick of Qt's
    // animation clock): until every check passes, or the bound passes and
    // what is still wrong is reported.
    QStringList problems;
    QStringList unnamed;
    QStringList small;
    QStringList tooltips;
    (void)waitFor([&] {
      problems = test::illegibleTexts(window);
      unnamed = test::unnamedControls(window, GetParam());
      small = test::smallTargets(window);
      tooltips = test::wrongTooltips(window);
      return problems.isEmpty() && unnamed.isEmpty() && small.isEmpty() && tooltips.isEmpty();
    });
    if (!outDir.isEmpty()) {
      window->grab().save(QStringLiteral("%1/legible_%2_%3.png")
                              .arg(outDir, languageCode(GetParam()), QLatin1String(state)));
    }
    EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
    EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(u'\n').toStdString();
    EXPECT_TRUE(small.isEmpty()) << small.join(u'\n').toStdString();
    EXPECT_TRUE(tooltips.isEmpty()) << tooltips.join(u'\n').toStdString();
  };

  check("home");
  m_page->setControlsPanelOpen(true);
  ASSERT_TRUE(waitFor(
      [&] { return m_page->controlsPanel()->editorFor(QStringLiteral("brightness")) != nullptr; }));
  check("controls_panel");
  m_page->setControlsPanelOpen(false);
  click(m_page->deviceChip());
  ASSERT_TRUE(
      waitFor([] { return OverlayService::instance().isShowing(DeviceSelectionPop::kTag); }));
  check("device_popup");
  OverlayService::instance().dismiss(DeviceSelectionPop::kTag);
  ASSERT_TRUE(
      waitFor([] { return !OverlayService::instance().isShowing(DeviceSelectionPop::kTag); }));

  click(m_page->photoButton());
  waitIdle();
  click(m_page->recordButton());
  ASSERT_TRUE(waitFor([&] { return logic().recordSeconds() >= 1; }));
  check("recording");
  click(m_page->recordButton());
  ASSERT_TRUE(OverlayService::instance().isShowing(HomeLogic::kSaveProgressDialogTag));
  check("save_dialog");
  waitIdle();
  ASSERT_TRUE(waitFor(
      [] { return !OverlayService::instance().isShowing(HomeLogic::kSaveProgressDialogTag); }));

  click(m_page->settingsButton());
  ASSERT_EQ(Router::instance().currentRoute(), "/setting");
  SettingPage* setting = nullptr;
  ASSERT_TRUE(waitFor([&] { return (setting = window->findChild<SettingPage*>()) != nullptr; }));
  check("setting");
  for (const auto& [anchor, tag] :
       {std::pair{setting->cameraValueBox(), QString(ResolutionSelectionPop::kTag)},
        std::pair{setting->videoValueBox(), QString(RecordSelectionPop::kTag)},
        std::pair{setting->qualityValueBox(), QString(QualitySelectionPop::kTag)}}) {
    click(anchor);
    ASSERT_TRUE(waitFor([&] { return OverlayService::instance().isShowing(tag); }));
    check(tag == ResolutionSelectionPop::kTag ? "resolution_popup"
          : tag == RecordSelectionPop::kTag   ? "record_popup"
                                              : "quality_popup");
    OverlayService::instance().dismiss(tag);
    ASSERT_TRUE(waitFor([&] { return !OverlayService::instance().isShowing(tag); }));
  }
  ASSERT_TRUE(Router::instance().pop());
  ASSERT_TRUE(waitFor([&] { return logic().isCurrentPage(); }));

  click(m_page->thumbnailButton());
  AlbumPage* album = nullptr;
  // Until the screen has come in (a press during the transition is not the
  // grid's) and its listing is done.
  ASSERT_TRUE(waitFor([&] {
    album = window->findChild<AlbumPage*>();
    const auto route = Router::instance().current();
    return album && route && Router::instance().isRouteReady(route->id) &&
           album->logic()->runningOperations() == 0 && !album->logic()->isLoading();
  }));
  check("album");
  AlbumGridView* grid = album->grid();
  {
    const QPoint at = grid->cellRect(0).center();
    QSignalSpy longPresses(grid, &AlbumGridView::longPressed);
    QTest::mousePress(grid->viewport(), Qt::LeftButton, {}, at);
    ASSERT_TRUE(longPresses.wait(5000));
    QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, at);
  }
  ASSERT_TRUE(album->logic()->isSelectMode());
  check("album_selection");
  // The delete confirmation, answered "cancel".
  QTest::keyClick(album, Qt::Key_Delete);
  ToastConfirmWidget* confirm = nullptr;
  ASSERT_TRUE(waitFor([&] {
    confirm = qobject_cast<ToastConfirmWidget*>(
        OverlayService::instance().dialogContent(AppToast::kConfirmTag));
    return confirm != nullptr;
  }));
  check("confirm");
  {
    QSignalSpy closed(&OverlayService::instance(), &OverlayService::dialogClosed);
    click(confirm->cancelButton());
    ASSERT_TRUE(closed.wait(5000));
  }
  // A tooltip as it shows over the open-folder button.
  {
    AppGesture* button = album->openFolderButton();
    const QPoint centre = button->rect().center();
    QTest::mouseMove(button, centre);
    QHelpEvent rest(QEvent::ToolTip, centre, button->mapToGlobal(centre));
    QApplication::sendEvent(button, &rest);
    ASSERT_NE(test::shownTooltip(), nullptr);
    EXPECT_EQ(QToolTip::text(), text(LanguageIntl::openAlbumFolder, GetParam()));
    if (!outDir.isEmpty()) {
      seenWindow(window).save(
          QStringLiteral("%1/legible_%2_tooltip.png").arg(outDir, languageCode(GetParam())));
    }
    QToolTip::hideText();
    EXPECT_EQ(album->cancelButton()->toolTip(), text(LanguageIntl::cancel, GetParam()));
  }
  // A file's menu, in this language; Escape closes it.
  {
    const QPoint at = grid->viewport()->mapTo(window, grid->cellRect(1).center());
    QTest::mouseClick(window->windowHandle(), Qt::RightButton, {}, at);
    QMenu* menu = nullptr;
    ASSERT_TRUE(waitFor([&] { return (menu = album->contextMenu()) && menu->isVisible(); }));
    QStringList items;
    for (QAction* action : menu->actions()) {
      if (!action->isSeparator()) items << action->text();
    }
    const LanguageType language = GetParam();
    EXPECT_EQ(items, QStringList({text(LanguageIntl::open, language),
                                  text(LanguageIntl::showInFolder, language),
                                  text(LanguageIntl::copyToFolderMenu, language),
                                  text(LanguageIntl::deleteFiles, language)}));
    if (!outDir.isEmpty()) {
      seenWindow(window).save(
          QStringLiteral("%1/legible_%2_menu.png").arg(outDir, languageCode(GetParam())));
    }
    QTest::keyClick(menu, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return album->contextMenu() == nullptr; }));
    EXPECT_EQ(Router::instance().currentRoute(), "/album");
    EXPECT_TRUE(album->logic()->isSelectMode());
  }
  QTest::keyClick(album, Qt::Key_Escape);
  ASSERT_TRUE(waitFor([&] { return !album->logic()->isSelectMode(); }));
  test::openTapThrottle();
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->cellRect(0).center());
  MediaViewer* viewer = nullptr;
  ASSERT_TRUE(waitFor([&] { return (viewer = window->findChild<MediaViewer*>()) != nullptr; }));
  check("viewer");
  QTest::keyClick(viewer, Qt::Key_F11);
  ASSERT_TRUE(viewer->logic()->isFullScreen());
  check("viewer_full_screen");
}

INSTANTIATE_TEST_SUITE_P(Languages, LegibilityTest, ::testing::ValuesIn(defaultSupportLanguages()),
                         [](const ::testing::TestParamInfo<LanguageType>& language) {
                           return languageCode(language.param).toStdString();
                         });

// --- camera controls --------------------------------------------------------------

TEST_F(HomeTest, CKeyOpensTheCameraControlsBesideTheButtonsAndTheirKeysReachTheCamera) {
  start({test::withWebcamControls(kWebcam), kSquare});
  AppWindow* window = AppWindow::instance();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  const auto press = [&](int key) {
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : window, Qt::Key(key));
  };
  CameraControlsPanel* panel = m_page->controlsPanel();
  EXPECT_FALSE(panel->isVisible());
  EXPECT_EQ(m_page->controlsButton()->spokenName(), "Camera controls");

  press(Qt::Key_C);
  ASSERT_TRUE(m_page->isControlsPanelOpen());
  EXPECT_TRUE(panel->isVisible());
  ASSERT_TRUE(waitFor([&] {
    return panel->editorFor(QStringLiteral("brightness")) != nullptr &&
           QApplication::focusWidget() == panel->editorFor(QStringLiteral("brightness"));
  }));
  // Beside the picture and the buttons, covering neither.
  const QRect panelRect(panel->mapTo(m_page, QPoint(0, 0)), panel->size());
  for (AppGesture* button : {m_page->photoButton(), m_page->recordButton(), m_page->zoomButton(),
                             m_page->controlsButton(), m_page->thumbnailButton()}) {
    EXPECT_FALSE(panelRect.intersects(QRect(button->mapTo(m_page, QPoint(0, 0)), button->size())))
        << button->objectName().toStdString();
  }
  ASSERT_TRUE(waitFor([&] { return !m_page->previewRect().isEmpty(); }));
  EXPECT_FALSE(panelRect.intersects(m_page->previewRect()));
  if (const QString outDir = qEnvironmentVariable("ORVEX_SCREENSHOT_DIR"); !outDir.isEmpty()) {
    QDir().mkpath(outDir);
    window->grab().save(outDir + QStringLiteral("/home_controls_panel.png"));
  }

  // The arrow steps the camera's own brightness; Space on a switch toggles
  // it and takes no photo.
  CameraControls* controls = orvexSDK().cameraManager().cameraControls();
  ASSERT_NE(controls, nullptr);
  const auto valueOf = [controls](const char* id) {
    return controls->control(QLatin1String(id)).value_or(CameraControl{}).value;
  };
  press(Qt::Key_Right);
  EXPECT_TRUE(waitFor([&] { return valueOf("brightness") == 1; }));
  panel->editorFor(QStringLiteral("white_balance_automatic"))->setFocus(Qt::TabFocusReason);
  press(Qt::Key_Space);
  EXPECT_TRUE(waitFor([&] { return valueOf("white_balance_automatic") == 0; }));
  drainEvents();
  EXPECT_TRUE(albumFiles(albumFolder(), "Photo_*.png").isEmpty());

  // C again closes it and gives the focus back to its button.
  press(Qt::Key_C);
  EXPECT_FALSE(m_page->isControlsPanelOpen());
  EXPECT_FALSE(panel->isVisible());
  EXPECT_EQ(QApplication::focusWidget(), m_page->controlsButton());

  // The other camera has no controls: a one-line note says so.
  spawn(devicesManager().toogleDevice(devicesManager().devices().at(1)));
  ASSERT_TRUE(waitFor([&] {
    return devicesManager().selectedDevice() &&
           devicesManager().selectedDevice()->deviceId == test::deviceIdOf(kSquare) &&
           previewShowsPicture();
  }));
  press(Qt::Key_C);
  ASSERT_TRUE(m_page->isControlsPanelOpen());
  EXPECT_TRUE(waitFor([&] { return panel->noteLabel()->isVisible(); }));
  EXPECT_EQ(panel->editorFor(QStringLiteral("brightness")), nullptr);

  // The camera goes: the panel goes with it.
  writeFixture({});
  EXPECT_TRUE(waitFor([&] { return !m_page->isControlsPanelOpen() && !panel->isVisible(); }));
}

}  // namespace
}  // namespace orvex

#include "home_test.moc"
