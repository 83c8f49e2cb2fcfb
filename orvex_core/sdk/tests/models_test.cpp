// Reading channel records, status copies and resolution texts.
#include <gtest/gtest.h>

#include "sdk/camera_resolution.h"
#include "sdk/device_status_info.h"
#include "sdk/orvex_sdk.h"
#include "sdk/sdk_errors.h"
#include "sdk/usb_device.h"
#include "sdk/usb_event.h"
#include "sdk/value_text.h"

using host::EncodableList;
using host::EncodableMap;
using host::EncodableValue;

namespace orvex {
namespace {

// Each case gives the record fromMap must read; the defaults are deviceId "unknown", type unknown
// and isBuiltIn false.
TEST(UsbDeviceFromMap, ReadsRecordAndDefaultsEachMissingOrOddField) {
  struct Case {
    const char* what;
    EncodableValue record;
    QString deviceId;
    UsbDeviceType type;
    bool builtIn;
  };
  // A record that is not a map gives all defaults; deviceType matches only exact lowercase names,
  // and an unnamed name, a capitalised one or a non-string falls back to unknown without throwing;
  // isBuiltIn is true only for a bool true, so the text "true" gives false.
  const Case cases[] = {
      {"not a map", EncodableValue(EncodableList{}), "unknown", UsbDeviceType::unknown, false},
      {"no deviceType", EncodableMap{{"deviceId", "1-2"}}, "1-2", UsbDeviceType::unknown, false},
      {"unnamed deviceType", EncodableMap{{"deviceType", "printer"}}, "unknown",
       UsbDeviceType::unknown, false},
      {"deviceType not a string", EncodableMap{{"deviceType", int32_t{1}}}, "unknown",
       UsbDeviceType::unknown, false},
      {"capitalised deviceType", EncodableMap{{"deviceType", "Camera"}}, "unknown",
       UsbDeviceType::unknown, false},
      {"isBuiltIn as text", EncodableMap{{"deviceType", "otg"}, {"isBuiltIn", "true"}}, "unknown",
       UsbDeviceType::otg, false},
      {"isBuiltIn true", EncodableMap{{"deviceType", "other"}, {"isBuiltIn", true}}, "unknown",
       UsbDeviceType::other, true},
  };
  for (const Case& c : cases) {
    const UsbDevice d = UsbDevice::fromMap(c.record);
    EXPECT_EQ(d.deviceId, c.deviceId) << c.what;
    EXPECT_EQ(d.deviceType, c.type) << c.what;
    EXPECT_EQ(d.isBuiltIn, c.builtIn) << c.what;
  }

  // productId comes as int64 and vendorId as int32, and both are read into the same fields;
  // connectedAt is taken as a double.
  const UsbDevice full = UsbDevice::fromMap(EncodableMap{{"deviceId", "1133-2085-USB_X"},
                                                         {"vendorId", int32_t{1133}},
                                                         {"productId", int64_t{2085}},
                                                         {"serialNumber", "5&2F"},
                                                         {"productName", "HD Webcam"},
                                                         {"connectedAt", 12.5},
                                                         {"deviceType", "camera"},
                                                         {"isBuiltIn", false}});
  EXPECT_EQ(full.vendorId, 1133);
  EXPECT_EQ(full.productId, 2085);
  EXPECT_EQ(full.serialNumber, QStringLiteral("5&2F"));
  EXPECT_EQ(full.productName, QStringLiteral("HD Webcam"));
  EXPECT_EQ(full.connectedAt, 12.5);
  EXPECT_EQ(full.deviceType, UsbDeviceType::camera);
}

TEST(UsbDeviceFromMap, ThrowsTypeErrorForWrongKindUnderKnownKey) {
  // Each map holds one known key with a kind that key does not take, such as text vendorId, an
  // integer connectedAt or a list vendorName; unlike deviceType and isBuiltIn above, these keys
  // throw.
  const EncodableMap cases[] = {
      {{"vendorId", "046D"}},   {{"productName", int32_t{5}}},
      {{"deviceId", 1.0}},      {{"connectedAt", int32_t{1}}},
      {{"serialNumber", true}}, {{"vendorName", EncodableList{}}},
  };
  for (const auto& record : cases) {
    // The record's text is printed so a failure names its case.
    EXPECT_THROW((void)UsbDevice::fromMap(record), TypeError) << valueText(record).toStdString();
  }
  // Unknown keys and null values are not checked.
  EXPECT_NO_THROW((void)UsbDevice::fromMap(EncodableMap{{"extra", 1.0}, {"vendorId", {}}}));
}

// A missing type reads as deviceRemoved, and a record that is not a map gives deviceRemoved with
// id "unknown"; only a type of the wrong kind throws.
TEST(UsbEventFromMap, TypeAndIdWithFallbacks) {
  EXPECT_EQ(UsbEvent::fromMap(EncodableMap{{"type", "deviceAdded"}, {"deviceId", "a"}}).type,
            UsbEventType::deviceAdded);
  const UsbEvent noType = UsbEvent::fromMap(EncodableMap{{"deviceId", "a"}});
  EXPECT_EQ(noType.type, UsbEventType::deviceRemoved);
  EXPECT_EQ(noType.deviceId, QStringLiteral("a"));
  const UsbEvent notMap = UsbEvent::fromMap(EncodableValue("x"));
  EXPECT_EQ(notMap.type, UsbEventType::deviceRemoved);
  EXPECT_EQ(notMap.deviceId, QStringLiteral("unknown"));
  EXPECT_THROW((void)UsbEvent::fromMap(EncodableMap{{"type", int32_t{1}}}), TypeError);
}

TEST(DeviceStatusInfoCopyWith, KeepsNameAndErrorUnlessGiven) {
  // The source is built from a default info, so its deviceId is the default "unknown".
  DeviceStatusInfo failed = DeviceStatusInfo{}.copyWith(
      QStringLiteral("Cam"), DeviceStatus::disconnected, QStringLiteral("boom"));
  // Passing nullopt for the name keeps the source's productName, and leaving the error out keeps
  // its errorMessage; only the status changes.
  const DeviceStatusInfo next = failed.copyWith(std::nullopt, DeviceStatus::connecting);
  EXPECT_EQ(next.productName, QStringLiteral("Cam"));
  EXPECT_EQ(next.errorMessage, QStringLiteral("boom"));
  EXPECT_EQ(next.status, DeviceStatus::connecting);
  EXPECT_EQ(next.deviceId, QStringLiteral("unknown"));
  EXPECT_EQ(toString(next.status), QStringLiteral("DeviceStatus.connecting"));
}

// Nine resolutions in a fixed order: five landscape sizes, three square ones, then max, which has
// width 0 and reads "Max"; ultraHD is 3840 x 2160.
TEST(CameraResolutionText, SizesTextsAndOrder) {
  const QList<CameraResolution> all = OrvexSDK::getAvailableResolutions();
  ASSERT_EQ(all.size(), 9);
  QStringList texts;
  for (CameraResolution r : all) texts << displayText(r);
  EXPECT_EQ(texts.join(u'|'), QStringLiteral("320 x 240|640 x 480|1280 x 720|1920 x 1080|"
                                             "3840 x 2160|640 x 640|720 x 720|1080 x 1080|Max"));
  EXPECT_EQ(width(CameraResolution::max), 0);
  EXPECT_EQ(height(CameraResolution::ultraHD), 2160);
}

}  // namespace
}  // namespace orvex
