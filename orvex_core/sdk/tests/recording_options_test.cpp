// The recording options (sound, quality) and the sound of the bound camera:
// the options reach the capture service at every binding and on change, and
// the service's sound events reach the manager's listeners for the bound
// camera only.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>

#include "capture/simulated_capture_service.h"
#include "sdk/uvc_camera_manager.h"
#include "sdk_test_support.h"

namespace orvex {
namespace {

// Forwards to the simulated cameras; records every setRecordingOptions and
// answers soundInput() with `input` for every camera.
class SoundCaptureService final : public ForwardingCaptureService {
 public:
  using ForwardingCaptureService::ForwardingCaptureService;
  ~SoundCaptureService() override = default;
  Q_DISABLE_COPY_MOVE(SoundCaptureService)

  struct Call {
    int cameraId;
    RecordingOptions options;
    bool created;  // the camera existed (created, not yet disposed)
  };

  QCoro::Task<int> createCamera(CameraDescription camera, MediaSettings settings) override {
    const int id = co_await inner().createCamera(std::move(camera), settings);
    live << id;
    co_return id;
  }
  QCoro::Task<> initializeCamera(int id, std::chrono::milliseconds timeout) override {
    initialized << id;
    co_await inner().initializeCamera(id, timeout);
  }
  QCoro::Task<> dispose(int id) override {
    live.removeAll(id);
    initialized.removeAll(id);  // the id is free for the next camera
    co_await inner().dispose(id);
  }
  void setRecordingOptions(int id, RecordingOptions options) override {
    calls.push_back({id, options, live.contains(id) && !initialized.contains(id)});
    inner().setRecordingOptions(id, options);
  }
  [[nodiscard]] SoundInput soundInput(int id) const override {
    return live.contains(id) ? input : SoundInput{};
  }

  QList<int> live;
  QList<int> initialized;
  std::vector<Call> calls;
  SoundInput input;
};

class RecordingOptionsTest : public test::SdkFixture {
 protected:
  void SetUp() override {
    SdkFixture::SetUp();
    writeFixture({QJsonObject{{QStringLiteral("name"), QStringLiteral("Sim Cam")},
                              {QStringLiteral("width"), 320},
                              {QStringLiteral("height"), 240}},
                  QJsonObject{{QStringLiteral("name"), QStringLiteral("Other Cam")},
                              {QStringLiteral("width"), 320},
                              {QStringLiteral("height"), 240}}});
    m_service = std::make_unique<SoundCaptureService>(
        std::make_unique<SimulatedCaptureService>(path(QStringLiteral("sim.json"))));
    m_manager = std::make_unique<UvcCameraManager>(m_service.get());
  }
  void TearDown() override {
    m_manager.reset();
    m_service.reset();
    SdkFixture::TearDown();
  }
  static UsbDevice device(const char* id, const char* name) {
    UsbDevice d;
    d.deviceId = QString::fromLatin1(id);
    d.productName = QString::fromLatin1(name);
    d.deviceType = UsbDeviceType::camera;
    return d;
  }
  int open(const char* id, const char* name) {
    EXPECT_TRUE(test::wait(m_manager->convertToUvcCamera(device(id, name))).has_value());
    return m_manager->cameraId();
  }

  std::unique_ptr<SoundCaptureService> m_service;
  std::unique_ptr<UvcCameraManager> m_manager;
};

TEST_F(RecordingOptionsTest, OptionsGoToTheServiceAtEveryBindingBeforeTheStartAndOnChange) {
  // The camera settings stay the standard quality's.
  const MediaSettings settings = UvcCameraManager::captureSettings();
  EXPECT_FALSE(settings.enableAudio);
  EXPECT_EQ(settings.frameRate_fps, 15);
  EXPECT_EQ(settings.videoBitrate_bps, 200000);
  EXPECT_EQ(m_manager->recordingOptions(), RecordingOptions{});

  // Set before any binding: kept, nothing to hand over yet.
  const RecordingOptions loud{true, RecordQuality::high};
  QSignalSpy changed(m_manager.get(), &UvcCameraManager::recordingOptionsChanged);
  m_manager->setRecordingOptions(loud);
  EXPECT_EQ(m_manager->recordingOptions(), loud);
  EXPECT_EQ(changed.size(), 1);
  EXPECT_TRUE(m_service->calls.empty());

  struct Step {
    const char* what;
    const char* deviceId;
    const char* name;
  };
  const Step bindings[] = {{"first binding", "1-1", "Sim Cam"},
                           {"another camera", "1-2", "Other Cam"},
                           {"the first again", "1-1", "Sim Cam"}};
  for (const Step& step : bindings) {
    SCOPED_TRACE(step.what);
    m_service->calls.clear();
    const int id = open(step.deviceId, step.name);
    ASSERT_NE(id, -1);
    ASSERT_EQ(m_service->calls.size(), 1U);
    EXPECT_EQ(m_service->calls[0].cameraId, id);
    EXPECT_EQ(m_service->calls[0].options, loud);
    EXPECT_TRUE(m_service->calls[0].created) << "handed over after creation, before the start";
  }

  // A change goes to the bound camera at once; an equal one is handed over
  // again but is no change.
  m_service->calls.clear();
  const RecordingOptions quiet{false, RecordQuality::standard};
  for (const RecordingOptions& options : {quiet, quiet}) m_manager->setRecordingOptions(options);
  ASSERT_EQ(m_service->calls.size(), 2U);
  EXPECT_EQ(m_service->calls[1].cameraId, m_manager->cameraId());
  EXPECT_EQ(m_service->calls[1].options, quiet);
  EXPECT_EQ(changed.size(), 2);

  // Unbound: kept for the next binding, not handed to a camera that is gone.
  test::wait(m_manager->closeUsbDevice(QStringLiteral("1-1")));
  m_service->calls.clear();
  m_manager->setRecordingOptions(loud);
  EXPECT_TRUE(m_service->calls.empty());
  open("1-1", "Sim Cam");
  ASSERT_EQ(m_service->calls.size(), 1U);
  EXPECT_EQ(m_service->calls[0].options, loud);
}

TEST_F(RecordingOptionsTest, SoundEventsOfTheBoundCameraOnlyAndTheInputFollowsTheBinding) {
  QSignalSpy inputChanged(m_manager.get(), &UvcCameraManager::soundInputChanged);
  QSignalSpy levels(m_manager.get(), &UvcCameraManager::soundLevelChanged);
  QSignalSpy silent(m_manager.get(), &UvcCameraManager::recordingWithoutSound);
  m_service->input = {SoundInput::Kind::cameraMicrophone, QStringLiteral("Sim Cam Audio")};

  // Unbound: no input, whatever the service says of other cameras.
  EXPECT_EQ(m_manager->soundInput(), SoundInput{});
  const int id = open("1-1", "Sim Cam");
  EXPECT_EQ(m_manager->soundInput(), m_service->input);
  EXPECT_GE(inputChanged.size(), 1) << "binding a camera changes the input";

  inputChanged.clear();
  Q_EMIT m_service->soundInputsChanged();
  EXPECT_EQ(inputChanged.size(), 1);

  Q_EMIT m_service->soundLevel(id, 0.25);
  Q_EMIT m_service->soundLevel(id + 7, 0.9);  // another camera's
  Q_EMIT m_service->recordingWithoutSound(id + 7);
  ASSERT_EQ(levels.size(), 1);
  EXPECT_DOUBLE_EQ(levels[0][0].toDouble(), 0.25);
  EXPECT_EQ(silent.size(), 0);
  Q_EMIT m_service->recordingWithoutSound(id);
  EXPECT_EQ(silent.size(), 1);

  // Closed: the input goes, and the closed camera's events are not passed on.
  inputChanged.clear();
  test::wait(m_manager->closeUsbDevice(QStringLiteral("1-1")));
  EXPECT_EQ(inputChanged.size(), 1);
  EXPECT_EQ(m_manager->soundInput(), SoundInput{});
  Q_EMIT m_service->soundLevel(id, 0.5);
  Q_EMIT m_service->recordingWithoutSound(id);
  EXPECT_EQ(levels.size(), 1);
  EXPECT_EQ(silent.size(), 1);
}

}  // namespace
}  // namespace orvex
