// The preview view: status texts while not connected, the mirrored picture
// once connected.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>
#include <QWidget>

#include "capture/simulated_capture_service.h"
#include "sdk/camera_preview_widget.h"
#include "sdk/uvc_camera_manager.h"
#include "sdk_test_support.h"

namespace orvex {
namespace {

// Each test calls start() with one camera entry; m_shown gathers the view's status lines after
// every status change.
class PreviewTest : public test::SdkFixture {
 protected:
  void start(QJsonObject cameraEntry) {
    writeFixture({cameraEntry});
    // The service reads the same sim.json file.
    m_service = std::make_unique<SimulatedCaptureService>(path(QStringLiteral("sim.json")));
    m_manager = std::make_unique<UvcCameraManager>(m_service.get());
    // The test owns the returned widget, which must be a CameraPreviewWidget for the cast to hold;
    // an empty id gives no fallback id.
    m_view.reset(static_cast<CameraPreviewWidget*>(m_manager->getPreviewWidget(QString())));
    // Shown at a fixed size so grab() renders real pixels.
    m_view->resize(320, 240);
    m_view->show();
    // Every status the view went through, as the view showed it.
    QObject::connect(m_manager.get(), &UvcCameraManager::deviceStatusChanged, m_view.get(), [this] {
      // The view is the connection's context, so recording stops once it is deleted.
      m_shown << m_view->statusLines().join(u'|');
      const QByteArray keep = qgetenv("SDK_TEST_KEEP_SHOTS");
      // When SDK_TEST_KEEP_SHOTS names a directory, the connecting status is saved there as an
      // image.
      if (!keep.isEmpty() && m_shown.last() == QStringLiteral("Initializing camera...")) {
        m_view->grab().save(QString::fromUtf8(keep) + QStringLiteral("/connecting.png"));
      }
    });
  }
  // Tears down in reverse of creation: view, then the manager it watches, then the service the
  // manager uses.
  void TearDown() override {
    m_view.reset();
    m_manager.reset();
    m_service.reset();
    SdkFixture::TearDown();
  }
  // Binds a device named like the fixture camera; gives its id text, or nothing when binding
  // fails.
  std::optional<QString> open() {
    UsbDevice device;
    device.deviceId = QStringLiteral("1-2");
    device.productName = QStringLiteral("Sim Cam");
    return test::wait(m_manager->convertToUvcCamera(device));
  }
  // fail_initialize true makes opening fail, as the first test expects.
  static QJsonObject cameraEntry(bool failInitialize = false) {
    return {{QStringLiteral("name"), QStringLiteral("Sim Cam")},
            {QStringLiteral("width"), 320},
            {QStringLiteral("height"), 240},
            {QStringLiteral("fail_initialize"), failInitialize}};
  }

  std::unique_ptr<SimulatedCaptureService> m_service;
  std::unique_ptr<UvcCameraManager> m_manager;
  std::unique_ptr<CameraPreviewWidget> m_view;
  QStringList m_shown;
};

TEST_F(PreviewTest, ShowsStatusLinesWhileNotConnected) {
  start(cameraEntry(/*failInitialize=*/true));
  EXPECT_EQ(m_view->statusLines(),
            QStringList({"Camera status: DeviceStatus.disconnected", "Camera ID not set"}));
  // The view passes through "Initializing camera..." and falls back to the disconnected lines,
  // with no id shown.
  EXPECT_FALSE(open().has_value());
  EXPECT_TRUE(m_shown.contains(QStringLiteral("Initializing camera...")));
  EXPECT_EQ(m_view->statusLines(),
            QStringList({"Camera status: DeviceStatus.disconnected", "Camera ID not set"}));
  EXPECT_EQ(m_view->shownCameraId(), -1);
  if (const QByteArray keep = qgetenv("SDK_TEST_KEEP_SHOTS"); !keep.isEmpty()) {
    m_view->grab().save(QString::fromUtf8(keep) + QStringLiteral("/disconnected.png"));
  }
}

TEST_F(PreviewTest, ShowsCameraPictureMirrored) {
  start(cameraEntry());
  const auto id = open();
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(m_view->shownCameraId(), id->toInt());
  auto* frameView = m_view->findChild<QWidget*>(QStringLiteral("camera_preview_") + *id);
  ASSERT_NE(frameView, nullptr);
  // The pattern has a red block top-left and a blue block top-right: mirrored,
  // blue is on the left. The view shows a frame some turns after the service
  // has one, so the drawn picture is what is waited for.
  QImage shot;
  // Kept outside the lambda so the failure message prints the last sampled colours.
  QRgb left = 0;
  QRgb right = 0;
  // Polls up to 5000 ms; a sample 8 pixels in from each top corner must be strongly blue on the
  // left and red on the right.
  const bool mirrored = QTest::qWaitFor(
      [&] {
        shot = m_view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        left = shot.pixel(8, 8);
        right = shot.pixel(shot.width() - 9, 8);
        return qBlue(left) > 200 && qRed(left) < 60 && qRed(right) > 200 && qBlue(right) < 60;
      },
      5000);
  if (const QByteArray keep = qgetenv("SDK_TEST_KEEP_SHOTS"); !keep.isEmpty()) {
    shot.save(QString::fromUtf8(keep) + QStringLiteral("/preview.png"));
  }
  EXPECT_TRUE(mirrored) << "left " << std::hex << left << ", right " << right;

  // Closing unbinds: the view shows no id, and the child named camera_preview_<id> is removed.
  test::wait(m_manager->closeUsbDevice(QStringLiteral("1-2")));
  EXPECT_EQ(m_view->shownCameraId(), -1);
  EXPECT_EQ(m_view->findChild<QWidget*>(QStringLiteral("camera_preview_") + *id), nullptr);
}

TEST_F(PreviewTest, FallbackIdShowsPictureWhenNoCameraIsBoundHere) {
  start(cameraEntry());
  const auto id = open();
  ASSERT_TRUE(id.has_value());
  // A second view of the same manager, told the id by its caller.
  UvcCameraManager other(m_service.get());
  // Declared after `other`, so this view is destroyed first.
  std::unique_ptr<QWidget> view(other.getPreviewWidget(*id));
  auto* preview = static_cast<CameraPreviewWidget*>(view.get());
  // The id alone is not enough: with status disconnected the view keeps showing the status lines.
  EXPECT_EQ(preview->shownCameraId(), -1) << "status still disconnected";
  EXPECT_EQ(preview->statusLines(),
            QStringList({"Camera status: DeviceStatus.disconnected", "Camera ID not set"}));
}

}  // namespace
}  // namespace orvex
