// The SDK facade: the device filter, the device query and closing by type.
#include <gtest/gtest.h>

#include "capture/simulated_capture_service.h"
#include "sdk/orvex_sdk.h"
#include "sdk_test_support.h"

using host::EncodableList;
using host::EncodableMap;
using host::EncodableValue;

namespace orvex {
namespace {

// The plugin client seen by the facade: fixed records, recorded closes.
class FakePlatform final : public OrvexCorePlatform {
 public:
  // Hands back whatever `records` holds at call time; an empty optional there makes the query
  // answer nothing, which the facade passes on as no list.
  QCoro::Task<std::optional<EncodableList>> getInsertedUsbDevices() override {
    // A copy: g++ 12 moves from a member named in co_return.
    std::optional<EncodableList> answer = records;
    co_return answer;
  }
  // Each close is recorded in call order and always answers true, so a test can tell exactly which
  // closes reached the plugin rather than the camera manager.
  QCoro::Task<std::optional<bool>> closeUsbDevice(QString deviceId) override {
    closed << deviceId;
    co_return true;
  }
  // The listener is dropped, as these tests raise no USB events.
  void registerUsbEventListener(ChannelListener) override {}

  std::optional<EncodableList> records;
  QStringList closed;
};

// Builds a channel record in the shape UsbDevice::fromMap reads; vid and pid default to 1133 and
// 2085, so a record matches a required entry of vid 1133, pid 2085 unless given others, and a null
// name leaves productName out of the map.
EncodableMap record(const char* id, const char* type, const char* name, bool builtIn = false,
                    int vid = 1133, int pid = 2085) {
  EncodableMap m{{"deviceId", id}, {"vendorId", int32_t(vid)}, {"productId", int32_t(pid)}};
  if (name) m.insert_or_assign("productName", name);
  m.insert_or_assign("deviceType", type);
  m.insert_or_assign("isBuiltIn", builtIn);
  return m;
}

// m_platform is declared before m_sdk, so it is destroyed after the facade that holds a pointer to
// it.
class FilterTest : public test::SdkFixture {
 protected:
  void SetUp() override {
    SdkFixture::SetUp();
    // These tests bind no camera; the capture service is there only because the facade needs one
    // to be built.
    m_sdk = std::make_unique<OrvexSDK>(
        std::make_unique<SimulatedCaptureService>(path(QStringLiteral("none.json"))), &m_platform);
  }
  FakePlatform m_platform;
  std::unique_ptr<OrvexSDK> m_sdk;
};

// Every record goes through one query, so the expected list fixes both which ids pass and the
// order they keep.
TEST_F(FilterTest, StartFilterKeepsCamerasAndCameraLikeUnknownDevices) {
  struct Case {
    EncodableMap device;
    bool passes;
    const char* line;  // a trace line the decision must write, or null
  };
  // Cameras pass unless flagged built-in (c4) or named like a built-in camera, in any of several
  // languages (c3, c5 to c12); unknown-type devices pass unless their name marks them as phones or
  // built-in (u4 to u7) or they look like something else or have no name (u8, u9); keyboards, hubs
  // and "other" are dropped despite camera-like names.
  const Case cases[] = {
      {record("c1", "camera", "HD Webcam C270"), true, nullptr},
      {record("c2", "camera", nullptr), true, nullptr},
      {record("c3", "camera", "Integrated Camera"), false,
       "Device c3 filtered as built-in camera: Integrated Camera"},
      {record("c4", "camera", "USB Cam", true), false,
       "Device c4 filtered as built-in camera: USB Cam"},
      {record("c5", "camera", "FaceTime HD"), false, nullptr},
      {record("c6", "camera", "USB2.0 内蔵カメラ"), false, nullptr},
      {record("c7", "camera", "内置摄像头"), false, nullptr},
      {record("c8", "camera", "내장 카메라"), false, nullptr},
      {record("c9", "camera", "Webcam INTÉGRÉE"), false, nullptr},
      {record("c10", "camera", "Fotocamera integrata"), false, nullptr},
      {record("c11", "camera", "Cámara Integrada"), false, nullptr},
      {record("c12", "camera", "Built in lens"), false, nullptr},
      {record("u1", "unknown", "USB Webcam"), true,
       "Device u1 identified as camera by name: USB Webcam"},
      {record("u2", "unknown", "Zelvo Scope"), true, nullptr},
      {record("u3", "unknown", "Generic UVC"), true, nullptr},
      {record("u4", "unknown", "Android ADB camera"), false, nullptr},
      {record("u5", "unknown", "iPhone Camera"), false, nullptr},
      {record("u6", "unknown", "Continuity Camera"), false, nullptr},
      {record("u7", "unknown", "Integrated Camera"), false,
       "Device u7 filtered as built-in camera: Integrated Camera"},
      {record("u8", "unknown", "Mass Storage"), false, nullptr},
      {record("u9", "unknown", nullptr), false, nullptr},
      {record("k1", "keyboard", "Camera Keyboard"), false, nullptr},
      {record("h1", "hub", "Video Hub"), false, nullptr},
      {record("o1", "other", "Integrated Webcam"), false, nullptr},
      // Vendor and product 0 match the start filter itself, whatever the type.
      {record("z1", "keyboard", "Zero", false, 0, 0), true, nullptr},
  };
  // With this entry, only a device whose vid and pid are both 0 passes on the match alone (z1);
  // every other device is judged by the camera rules above.
  m_sdk->setRequiredDevices({{{QStringLiteral("pid"), 0}, {QStringLiteral("vid"), 0}}});
  EncodableList records;
  QStringList expected;
  // Records and expected ids are filled in the same order, so expected is the input order with the
  // rejected ids removed.
  for (const Case& c : cases) {
    records.push_back(c.device);
    if (c.passes)
      expected << QString::fromStdString(c.device.find("deviceId")->second.get<std::string>());
  }
  m_platform.records = records;
  const auto devices = test::wait(m_sdk->getInsertedUsbDevices());
  ASSERT_TRUE(devices.has_value());
  QStringList passed;
  for (const UsbDevice& d : *devices) passed << d.deviceId;
  EXPECT_EQ(passed, expected);
  // Only cases that name a line check the trace; for the others it is not checked either way.
  for (const Case& c : cases) {
    if (c.line) {
      EXPECT_TRUE(m_trace.has(QString::fromUtf8(c.line))) << c.line;
    }
  }
  // Each device is traced before it is judged, with its type written as UsbDeviceType.<name> and
  // the required pid and vid.
  EXPECT_TRUE(m_trace.has(QStringLiteral(
      "Checking device c1 productName HD Webcam C270 deviceType UsbDeviceType.camera against "
      "required PID: 0, VID: 0")));
}

TEST_F(FilterTest, RequiredEntryPassesAnyTypeAndEmptyFilterPassesAll) {
  // k keeps the default vid 1133 and pid 2085; m gets vid 1, pid 2.
  m_platform.records =
      EncodableList{record("k", "keyboard", "Keys"), record("m", "mouse", "Mouse", false, 1, 2)};
  // Only k matches, and it passes although it is a keyboard: a required match is enough whatever
  // the type.
  m_sdk->setRequiredDevices({{{QStringLiteral("pid"), 2085}, {QStringLiteral("vid"), 1133}}});
  auto devices = test::wait(m_sdk->getInsertedUsbDevices());
  ASSERT_TRUE(devices.has_value());
  ASSERT_EQ(devices->size(), 1);
  EXPECT_EQ(devices->first().deviceId, QStringLiteral("k"));

  // An empty required list passes every device and traces the count, then one line per device.
  m_sdk->setRequiredDevices({});
  devices = test::wait(m_sdk->getInsertedUsbDevices());
  ASSERT_TRUE(devices.has_value());
  EXPECT_EQ(devices->size(), 2);
  EXPECT_TRUE(m_trace.has(QStringLiteral("No required devices set, returning all devices: 2")));
  EXPECT_TRUE(m_trace.has(
      QStringLiteral("Device: m, PID: 2, VID: 1, Type: UsbDeviceType.mouse, Name: Mouse")));

  // An empty optional from the platform makes the facade answer nothing too.
  m_platform.records.reset();
  EXPECT_FALSE(test::wait(m_sdk->getInsertedUsbDevices()).has_value());
}

TEST_F(FilterTest, CloseRoutesCamerasToManagerAndOthersToPlugin) {
  const UsbDevice camera = UsbDevice::fromMap(record("cam", "camera", "Cam"));
  const UsbDevice unknown = UsbDevice::fromMap(record("unk", "unknown", "USB Video"));
  // A camera is closed by the camera manager, not the plugin; with no camera bound it traces -1
  // ids and a null description yet still answers true.
  EXPECT_EQ(test::wait(m_sdk->closeUsbDevice(camera)), std::optional(true));
  EXPECT_TRUE(m_trace.has(
      QStringLiteral("closeUsbDevice: cameraId=-1, idToDispose=-1, cameraDescription=null")));
  EXPECT_TRUE(m_platform.closed.isEmpty());
  // Any non-camera type, here unknown with a video-like name, is closed through the plugin by
  // deviceId.
  EXPECT_EQ(test::wait(m_sdk->closeUsbDevice(unknown)), std::optional(true));
  EXPECT_EQ(m_platform.closed, QStringList{QStringLiteral("unk")});
}

}  // namespace
}  // namespace orvex
