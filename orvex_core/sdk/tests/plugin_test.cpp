// The SDK over the real device plugin (its fixture backend) and the simulated
// cameras described by the same fixture: from the device list to a bound camera.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include "capture/simulated_capture_service.h"
#include "host/runtime/host_runtime.h"
#include "sdk/method_channel_orvex_core.h"
#include "sdk/orvex_sdk.h"
#include "sdk_test_support.h"

namespace orvex {
namespace {

// Writes one JSON file describing both the plugin's devices and the simulated cameras, points
// ORVEX_SIMULATION at it, loads the real plugin, and builds the SDK over a method channel client
// and a capture service reading the same file.
class PluginTest : public test::SdkFixture {
 protected:
  void SetUp() override {
    SdkFixture::SetUp();
    // The webcam record has no friendly name; its child's instance_id equals that of the
    // video_cameras entry, whose name "HD Webcam C270" the listed device is later expected to
    // carry.
    const QJsonObject webcam{
        {"instance_id", "USB\\VID_046D&PID_0825\\5&2F3A1B&0&2"},
        {"hardware_id", "USB\\VID_046D&PID_0825&REV_0012"},
        {"compatible_id", "USB\\DevClass_EF&SubClass_02&Prot_01"},
        {"friendly_name", QJsonValue()},
        {"device_desc", "USB Composite Device"},
        {"location", "Port_#0002.Hub_#0001"},
        {"capabilities", 4},
        {"children",
         QJsonArray{QJsonObject{{"instance_id", "USB\\VID_046D&PID_0825&MI_00\\6&1A2B&0&0000"}}}}};
    // A second device the vid 0, pid 0 filter must drop.
    const QJsonObject keyboard{{"instance_id", "USB\\VID_046A&PID_0011\\6&ABC&0&1"},
                               {"hardware_id", "USB\\VID_046A&PID_0011&REV_0100"},
                               {"compatible_id", "USB\\Class_03&SubClass_01&Prot_01"},
                               {"friendly_name", "USB Keyboard"},
                               {"device_desc", "USB Input Device"},
                               {"location", "Port_#0003.Hub_#0001"},
                               {"capabilities", 4}};
    // The cameras entry gives the camera found by that name a 1280 x 720 frame size, which the
    // test reads back as the native width once bound.
    const QJsonObject fixture{
        {"usb_devices", QJsonArray{webcam, keyboard}},
        {"video_cameras",
         QJsonArray{QJsonObject{{"instance_id", "USB\\VID_046D&PID_0825&MI_00\\6&1A2B&0&0000"},
                                {"friendly_name", "HD Webcam C270"},
                                {"device_desc", "USB Video Device"}}}},
        {"cameras",
         QJsonArray{QJsonObject{
             {"name", "HD Webcam C270"}, {"lens", "external"}, {"width", 1280}, {"height", 720}}}}};
    const QString file = path(QStringLiteral("fixture.json"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QJsonDocument(fixture).toJson());
    out.close();

    // The old value is kept so TearDown can restore it; the variable is set before the runtime and
    // plugin are created.
    m_oldSimulation = qgetenv("ORVEX_SIMULATION");
    qputenv("ORVEX_SIMULATION", file.toUtf8());
    m_runtime = std::make_unique<host::HostRuntime>();
    const auto error = m_runtime->loadPlugin(QStringLiteral("orvex_core_plugin"),
                                             QStringLiteral("OrvexCorePluginRegisterWithRegistrar"),
                                             {QStringLiteral(ORVEX_PLUGIN_DIR)});
    // On failure, the error text is printed.
    ASSERT_FALSE(error.has_value()) << error->toStdString();
    m_client = std::make_unique<MethodChannelOrvexCore>(m_runtime->messenger());
    m_sdk =
        std::make_unique<OrvexSDK>(std::make_unique<SimulatedCaptureService>(file), m_client.get());
  }
  // Destroys the SDK before the client it points to and the client before the runtime whose
  // messenger it uses, then restores the variable.
  void TearDown() override {
    m_sdk.reset();
    m_client.reset();
    m_runtime.reset();
    qputenv("ORVEX_SIMULATION", m_oldSimulation);
    SdkFixture::TearDown();
  }

  QByteArray m_oldSimulation;
  std::unique_ptr<host::HostRuntime> m_runtime;
  std::unique_ptr<MethodChannelOrvexCore> m_client;
  std::unique_ptr<OrvexSDK> m_sdk;
};

TEST_F(PluginTest, FilteredDeviceListBindsToItsCameraAndOthersCloseThroughPlugin) {
  m_sdk->setRequiredDevices({{{QStringLiteral("pid"), 0}, {QStringLiteral("vid"), 0}}});
  const auto devices = test::wait(m_sdk->getInsertedUsbDevices());
  ASSERT_TRUE(devices.has_value());
  // The trace is printed on failure to show why devices were kept or dropped.
  ASSERT_EQ(devices->size(), 1) << m_trace.lines().join(u'\n').toStdString();
  const UsbDevice webcam = devices->first();
  // VID_046D and PID_0825 in the instance id give 0x046D = 1133 and 0x0825 = 2085, which the
  // deviceId starts with in decimal.
  EXPECT_EQ(webcam.vendorId, 0x046D);
  EXPECT_EQ(webcam.productId, 0x0825);
  EXPECT_EQ(webcam.productName, QStringLiteral("HD Webcam C270"));
  EXPECT_TRUE(webcam.deviceId.startsWith(QStringLiteral("1133-2085-")));

  const auto id = test::wait(m_sdk->cameraManager().convertToUvcCamera(webcam));
  ASSERT_TRUE(id.has_value()) << m_trace.lines().join(u'\n').toStdString();
  // Binding opened the fixture's camera, so the native width is its 1280.
  EXPECT_EQ(m_sdk->nativeWidth(), 1280);
  EXPECT_EQ(m_sdk->currentCameraResolution(), CameraResolution::ultraHD);

  // The id follows the same vid-pid-instance form: 0x046A = 1130 and 0x0011 = 17.
  UsbDevice keyboard;
  keyboard.deviceId = QStringLiteral("1130-17-USB_VID_046A&PID_0011_6&ABC&0&1");
  keyboard.deviceType = UsbDeviceType::keyboard;
  EXPECT_EQ(test::wait(m_sdk->closeUsbDevice(keyboard)), std::optional(true));
  EXPECT_TRUE(m_trace.has(QStringLiteral("Device status event received")));
  // The camera stays bound: only camera-type closes reach the manager.
  EXPECT_EQ(m_sdk->cameraManager().cameraId(), id->toInt());
}

}  // namespace
}  // namespace orvex
