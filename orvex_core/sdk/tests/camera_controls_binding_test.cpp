// The bound camera's own controls: made with the binding, shown in its
// picture, remembered per camera over a re-binding and a restart, and the
// zoom steps driving an optical zoom control instead of the crop.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include "capture/simulated_capture_service.h"
#include "controls/camera_controls.h"
#include "controls/control_value_store.h"
#include "sdk/uvc_camera_manager.h"
#include "sdk_test_support.h"
#include "test_support/pattern_measures.h"

namespace orvex {
namespace {

constexpr int kWait_ms = 10000;

QJsonObject control(const char* id, int min, int max, int defaultValue) {
  return {{QStringLiteral("id"), QLatin1String(id)},
          {QStringLiteral("type"), QStringLiteral("int")},
          {QStringLiteral("min"), min},
          {QStringLiteral("max"), max},
          {QStringLiteral("default"), defaultValue}};
}

using test::meanLuma;
using test::middleBarWidth;

class CameraControlsBindingTest : public test::SdkFixture {
 protected:
  void start(const QJsonArray& controls) {
    writeFixture({QJsonObject{
        {QStringLiteral("name"), QStringLiteral("Sim Cam")},
        {QStringLiteral("width"), 320},
        {QStringLiteral("height"), 240},
        {QStringLiteral("usb_instance_id"), QStringLiteral("USB\\VID_3A11&PID_0101\\SN0001")},
        {QStringLiteral("controls"), controls}}});
    restart();
  }
  // A new service, store and manager, as after a restart of the application.
  void restart() {
    m_manager.reset();
    m_store.reset();
    m_service.reset();
    m_service = std::make_unique<SimulatedCaptureService>(path(QStringLiteral("sim.json")));
    m_store = std::make_unique<ControlValueStore>(path(QStringLiteral("camera_controls.json")));
    m_manager = std::make_unique<UvcCameraManager>(m_service.get());
    m_manager->setControlValueStore(m_store.get());
  }
  void TearDown() override {
    m_manager.reset();
    m_store.reset();
    m_service.reset();
    SdkFixture::TearDown();
  }
  // Binds the camera and yields its controls once read (null: none).
  CameraControls* open() {
    UsbDevice device;
    device.deviceId = QStringLiteral("1-2");
    device.productName = QStringLiteral("Sim Cam");
    device.vendorId = 0x3A11;
    device.productId = 0x0101;
    device.serialNumber = QStringLiteral("SN0001");
    EXPECT_TRUE(test::wait(m_manager->convertToUvcCamera(device)).has_value());
    CameraControls* controls = m_manager->cameraControls();
    if (controls != nullptr) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return controls->isLoaded(); }, kWait_ms));
    }
    return controls;
  }
  void close() { test::wait(m_manager->closeUsbDevice(QStringLiteral("1-2"))); }
  [[nodiscard]] QImage frame() const { return m_service->previewFrame(m_manager->cameraId()); }
  [[nodiscard]] static qint64 valueOf(const CameraControls* controls, const QString& id) {
    return controls->control(id).value_or(CameraControl{}).value;
  }

  std::unique_ptr<SimulatedCaptureService> m_service;
  std::unique_ptr<ControlValueStore> m_store;
  std::unique_ptr<UvcCameraManager> m_manager;
};

TEST_F(CameraControlsBindingTest, BrightnessShowsInThePictureAndResetBringsItBack) {
  start({control("brightness", -64, 64, 0), control("contrast", 0, 100, 50)});
  CameraControls* controls = open();
  ASSERT_NE(controls, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !frame().isNull(); }, kWait_ms));
  const double plain = meanLuma(frame());

  controls->setValue(QStringLiteral("brightness"), 48);
  EXPECT_TRUE(QTest::qWaitFor([&] { return meanLuma(frame()) > plain + 40; }, kWait_ms))
      << "plain " << plain << ", now " << meanLuma(frame());

  controls->resetToDefaults();
  EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs(meanLuma(frame()) - plain) < 3; }, kWait_ms))
      << "plain " << plain << ", now " << meanLuma(frame());
  EXPECT_EQ(valueOf(controls, QStringLiteral("brightness")), 0);
}

TEST_F(CameraControlsBindingTest, AChangedValueComesBackAfterReopeningAndAfterARestart) {
  start({control("brightness", -64, 64, 0)});
  CameraControls* controls = open();
  ASSERT_NE(controls, nullptr);
  QSignalSpy written(controls, &CameraControls::valueWritten);
  controls->setValue(QStringLiteral("brightness"), 20);
  ASSERT_TRUE(written.wait(kWait_ms));

  // Unplugged and plugged again: a new binding, a new controls object.
  close();
  EXPECT_EQ(m_manager->cameraControls(), nullptr);
  controls = open();
  ASSERT_NE(controls, nullptr);
  EXPECT_TRUE(QTest::qWaitFor([&] { return valueOf(controls, QStringLiteral("brightness")) == 20; },
                              kWait_ms));

  // The application quits and starts again: the store's file carries it.
  restart();
  controls = open();
  ASSERT_NE(controls, nullptr);
  EXPECT_TRUE(QTest::qWaitFor([&] { return valueOf(controls, QStringLiteral("brightness")) == 20; },
                              kWait_ms));
}

TEST_F(CameraControlsBindingTest, ZoomStepsDriveAnOpticalZoomControlInsteadOfTheCrop) {
  start({control("zoom_absolute", 100, 500, 100)});
  CameraControls* controls = open();
  ASSERT_NE(controls, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !frame().isNull(); }, kWait_ms));
  const int unzoomed = middleBarWidth(frame());
  ASSERT_GT(unzoomed, 20);

  QCoro::waitFor(m_manager->setZoomLevel(2.0));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return valueOf(controls, QStringLiteral("zoom_absolute")) == 500; }, kWait_ms));
  // Twice as wide: the optical zoom alone, not the crop on top of it (four times).
  EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs(middleBarWidth(frame()) - 2 * unzoomed) <= 4; },
                              kWait_ms))
      << "unzoomed " << unzoomed << ", now " << middleBarWidth(frame());

  QCoro::waitFor(m_manager->setZoomLevel(1.0));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return valueOf(controls, QStringLiteral("zoom_absolute")) == 100; }, kWait_ms));
  // A step is not the user's own setting: nothing is remembered for it.
  EXPECT_TRUE(m_store->storedValues(m_manager->cameraDescription()->usb.key()).isEmpty());
}

TEST_F(CameraControlsBindingTest, ABadControlsEntryLeavesTheCameraWithoutControlsAndSaysWhy) {
  start({control("brightness", 64, -64, 0)});  // max below min
  EXPECT_EQ(open(), nullptr);
  EXPECT_EQ(m_trace.lines().filter(QStringLiteral("its fixture controls are ignored")).size(), 1)
      << m_trace.lines().join(u'\n').toStdString();
}

}  // namespace
}  // namespace orvex
