// Enumeration and classification against fixture descriptions of what the
// Windows device-installation interfaces report.
#include <gtest/gtest.h>

#include <random>

#include "test_support.h"

namespace orvex_core::testing {
namespace {

using host::EncodableList;
using host::EncodableMap;
using host::EncodableValue;

// tick_ms 123456789 stamps every record with connectedAt 123456.789.
std::string Fixture(const std::string& usb_devices, const std::string& cameras = "[]") {
  // Splices both lists into one object. The brackets come from here, so an empty cameras string
  // still gives an empty video_cameras array.
  return R"({"tick_ms": 123456789, "usb_devices": [)" + usb_devices + R"(], "video_cameras": [)" +
         cameras + "]}";
}

// Compared exactly with the connectedAt the plugin derives from the fixture's tick_ms.
constexpr double kConnectedAt = 123456.789;

// The composite webcam of the examples: its video function is child MI_00.
const char* const kCompositeCamera = R"({
  "instance_id": "USB\\VID_046D&PID_0825\\5&2F3A1B&0&2",
  "hardware_id": "USB\\VID_046D&PID_0825&REV_0012",
  "compatible_id": "USB\\DevClass_EF&SubClass_02&Prot_01",
  "friendly_name": null, "device_desc": "USB Composite Device",
  "location": "Port_#0002.Hub_#0001", "capabilities": 4,
  "children": [ { "instance_id": "USB\\VID_046D&PID_0825&MI_00\\6&1A2B&0&0000" },
                { "instance_id": "USB\\VID_046D&PID_0825&MI_02\\6&1A2B&0&0002" } ] })";
// Its instance ID matches the MI_00 child exactly. Through that match, the parent takes this
// friendly name as productName and the part after the child's last backslash as serialNumber.
const char* const kCompositeCameraInterface = R"({
  "instance_id": "USB\\VID_046D&PID_0825&MI_00\\6&1A2B&0&0000",
  "friendly_name": "HD Webcam C270", "device_desc": "USB Video Device" })";

// Builds a fresh harness per call, so no state carries over between record cases.
EncodableList Enumerate(const std::string& fixture) {
  PluginHarness harness(fixture);
  return harness.Enumerate();
}

// device is one usb_devices element, cameras is the video_cameras content (possibly empty), and
// expected is the full record. Keys absent from expected must be absent from the result too,
// because the maps are compared whole.
struct RecordCase {
  const char* name;
  std::string device;
  std::string cameras;
  EncodableMap expected;
};

class RecordTest : public ::testing::TestWithParam<RecordCase> {};

// The single-function device keeps its device_desc as its name even though a camera entry shares
// its instance ID, while the composite parent takes its video child's name. Where no name or
// keyword applies, the class in the compatible ID decides: 0E gives camera, 09 hub, 03 other, and
// none unknown.
TEST_P(RecordTest, BuildsTheRecordTheInterfacesDescribe) {
  const RecordCase& c = GetParam();
  EncodableList devices = Enumerate(Fixture(c.device, c.cameras));
  // Each case describes one device, so exactly one record must come back.
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0], EncodableValue(c.expected))
      << "got      " << Describe(devices[0]) << "\nexpected "
      << Describe(EncodableValue(c.expected));
}

// Read as hex, VID 046D and PID 0825 give 1133 and 2085, 1BCF and 2C9A give 7119 and 11418, and
// 05E3 and 0608 give 1507 and 1544. deviceId is vendor-product-instance ID with backslashes turned
// into underscores, or only vendor-product without an instance ID. An unreadable hardware ID gives
// 0-0 and no child-token search. "VID_04x6" parses 04 and stops at x, giving 4, while "PID_ZZ01"
// has no leading hex digit and gives 0.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, RecordTest,
    ::testing::Values(
        RecordCase{"CompositeCameraTakesTheTokenOfItsVideoChild", kCompositeCamera,
                   kCompositeCameraInterface,
                   Record({{"vendorId", int32_t{1133}},
                           {"productId", int32_t{2085}},
                           {"deviceId", "1133-2085-USB_VID_046D&PID_0825_5&2F3A1B&0&2"},
                           {"serialNumber", "6&1A2B&0&0000"},
                           {"connectedAt", kConnectedAt},
                           {"productName", "HD Webcam C270"},
                           {"deviceType", "camera"},
                           {"isBuiltIn", false}})},
        RecordCase{"UnreadableInstanceIdGivesTheShortDeviceId",
                   R"({"hardware_id": "USB\\VID_046D&PID_0825&REV_0012",
                       "compatible_id": "USB\\Class_0E&SubClass_01&Prot_00",
                       "friendly_name": "Cam", "capabilities": 4})",
                   "",
                   Record({{"vendorId", int32_t{1133}},
                           {"productId", int32_t{2085}},
                           {"deviceId", "1133-2085"},
                           {"connectedAt", kConnectedAt},
                           {"productName", "Cam"},
                           {"deviceType", "camera"},
                           {"isBuiltIn", false}})},
        RecordCase{"UnreadableHardwareIdGivesZeroIdsAndNoTokenSearch",
                   R"({"instance_id": "USB\\VID_046D&PID_0825\\X1", "capabilities": 4,
                       "device_desc": "Thing", "children": [{"instance_id": "USB\\VID_046D&PID_0825&MI_00\\T"}]})",
                   R"({"instance_id": "USB\\VID_046D&PID_0825&MI_00\\T", "friendly_name": "Cam"})",
                   Record({{"deviceId", "0-0-USB_VID_046D&PID_0825_X1"},
                           {"serialNumber", "X1"},
                           {"connectedAt", kConnectedAt},
                           {"productName", "Thing"},
                           {"deviceType", "unknown"},
                           {"isBuiltIn", false}})},
        RecordCase{"SingleFunctionVideoDeviceKeepsItsOwnSerial",
                   R"({"instance_id": "USB\\VID_1BCF&PID_2C9A\\SN42",
                       "hardware_id": "USB\\VID_1BCF&PID_2C9A&REV_0100",
                       "compatible_id": "USB\\Class_0e&SubClass_01&Prot_00",
                       "device_desc": "USB Video Device", "capabilities": 4})",
                   R"({"instance_id": "USB\\VID_1BCF&PID_2C9A\\SN42", "friendly_name": "Other"})",
                   Record({{"vendorId", int32_t{7119}},
                           {"productId", int32_t{11418}},
                           {"deviceId", "7119-11418-USB_VID_1BCF&PID_2C9A_SN42"},
                           {"serialNumber", "SN42"},
                           {"connectedAt", kConnectedAt},
                           {"productName", "USB Video Device"},
                           {"deviceType", "camera"},
                           {"isBuiltIn", false}})},
        RecordCase{"HubByClassWithoutAName",
                   R"({"instance_id": "USB\\VID_05E3&PID_0608\\5&1&0&1",
                       "hardware_id": "USB\\VID_05E3&PID_0608&REV_6070",
                       "compatible_id": "USB\\Class_09&SubClass_00&Prot_01", "capabilities": 4})",
                   "",
                   Record({{"vendorId", int32_t{1507}},
                           {"productId", int32_t{1544}},
                           {"deviceId", "1507-1544-USB_VID_05E3&PID_0608_5&1&0&1"},
                           {"serialNumber", "5&1&0&1"},
                           {"connectedAt", kConnectedAt},
                           {"deviceType", "hub"},
                           {"isBuiltIn", false}})},
        RecordCase{"VendorIdParsingStopsAtTheFirstNonHexDigit",
                   R"({"instance_id": "ID", "hardware_id": "USB\\VID_04x6&PID_ZZ01",
                       "compatible_id": "USB\\Class_03&SubClass_01&Prot_01", "capabilities": 4})",
                   "",
                   Record({{"vendorId", int32_t{4}},
                           {"deviceId", "4-0-ID"},
                           {"serialNumber", "ID"},
                           {"connectedAt", kConnectedAt},
                           {"deviceType", "other"},
                           {"isBuiltIn", false}})}),
    [](const ::testing::TestParamInfo<RecordCase>& param_info) {
      // gtest requires parameter names made only of letters, digits and underscores, which these
      // case names are.
      return std::string(param_info.param.name);
    });

TEST(EnumerationTest, CompositeCameraWritesItsConsoleLinesInOrder) {
  PluginHarness harness(Fixture(kCompositeCamera, kCompositeCameraInterface));
  // Lines written while the harness was built are dropped, so only this enumeration's lines are
  // compared, all of them and in order.
  harness.console.lines.clear();
  harness.Enumerate();
  // The composite path logs the parent's IDs, then only the MI_00 child, whose token becomes
  // serialNumber, and then classifies by the camera entry's name. The MI_02 child produces no
  // line.
  const std::vector<std::string> expected = {
      "Hardware ID: USB\\VID_046D&PID_0825&REV_0012",
      "Product Name: USB Composite Device",
      "Compatible IDs: USB\\DevClass_EF&SubClass_02&Prot_01",
      "Enumerating children of composite device to find video interface...",
      "Child: USB\\VID_046D&PID_0825&MI_00\\6&1A2B&0&0000",
      "Found video interface child token: 6&1A2B&0&0000",
      "Camera token (serialNumber): 6&1A2B&0&0000",
      "Checking device type for: HD Webcam C270",
      "Device identified as camera by name: HD Webcam C270",
      "USB device found: 1133-2085-USB_VID_046D&PID_0825_5&2F3A1B&0&2 productName: HD Webcam C270 "
      "deviceType: camera",
  };
  EXPECT_EQ(harness.console.lines, expected);
}

TEST(EnumerationTest, IdenticalCompositeCamerasGetDistinctFallbackTokens) {
  // No child names a video function: both devices reach the fallback search.
  auto device = [](const char* serial) {
    // Both devices share VID and PID, so they differ only in their serial, and their one child
    // (MI_01) names no video function.
    return std::string(R"({"instance_id": "USB\\VID_1234&PID_5678\\)") + serial +
           R"(", "hardware_id": "USB\\VID_1234&PID_5678&REV_0001",
              "compatible_id": "USB\\DevClass_00&SubClass_00&Prot_00",
              "device_desc": "USB Composite Device", "capabilities": 4,
              "children": [{"instance_id": "USB\\VID_1234&PID_5678&MI_01\\9&X&0&0001"}]})";
  };
  // Camera entries are MI_00 interfaces with the devices' VID and PID, and they differ only in
  // token and name.
  auto camera = [](const char* token, const char* name) {
    return std::string(R"({"instance_id": "USB\\VID_1234&PID_5678&MI_00\\)") + token +
           R"(", "friendly_name": ")" + name + "\"}";
  };
  PluginHarness harness(
      Fixture(device("A1") + "," + device("B2"),
              camera("7&AAA&0&0000", "Cam One") + "," + camera("7&BBB&0&0000", "Cam Two")));
  EncodableList devices = harness.Enumerate();
  // The first device takes the first free token. The second finds that token taken, logs the skip
  // once and falls back to the next entry.
  ASSERT_EQ(devices.size(), 2u);
  const auto& first = devices[0].get<EncodableMap>();
  const auto& second = devices[1].get<EncodableMap>();
  EXPECT_EQ(*host::GetIf<std::string>(first, "serialNumber"), "7&AAA&0&0000");
  EXPECT_EQ(*host::GetIf<std::string>(first, "productName"), "Cam One");
  EXPECT_EQ(*host::GetIf<std::string>(second, "serialNumber"), "7&BBB&0&0000");
  EXPECT_EQ(*host::GetIf<std::string>(second, "productName"), "Cam Two");
  EXPECT_EQ(*host::GetIf<std::string>(second, "deviceType"), "camera");
  EXPECT_EQ(harness.console.Count("Token 7&AAA&0&0000 already assigned, skipping."), 1u);
  EXPECT_EQ(harness.console.Count("Fallback camera token (serialNumber): 7&BBB&0&0000"), 1u);
  // The set starts empty on every run.
  harness.console.lines.clear();
  // A second run over the same fixture gives the first device AAA again, which could not happen if
  // the tokens assigned in the first run were still held.
  EncodableList again = harness.Enumerate();
  EXPECT_EQ(*host::GetIf<std::string>(again[0].get<EncodableMap>(), "serialNumber"),
            "7&AAA&0&0000");
}

// location_and_capabilities is pasted after a trailing comma at the end of the device object, so
// it must supply at least one member.
struct BuiltInCase {
  const char* name;
  std::string location_and_capabilities;
  bool built_in;
  const char* console_line;  // the wide line written, or null
};

class BuiltInTest : public ::testing::TestWithParam<BuiltInCase> {};

TEST_P(BuiltInTest, JudgesBuiltInByLocationOrRemovableBit) {
  const BuiltInCase& c = GetParam();
  PluginHarness harness(Fixture(R"({"instance_id": "USB\\VID_0001&PID_0002\\S",
      "hardware_id": "USB\\VID_0001&PID_0002&REV_0001",
      "compatible_id": "USB\\Class_0E&SubClass_01&Prot_00", "friendly_name": "USB Camera", )" +
                                c.location_and_capabilities + "}"));
  EncodableList devices = harness.Enumerate();
  ASSERT_EQ(devices.size(), 1u) << "a built-in device is listed, not left out";
  const auto& record = devices[0].get<EncodableMap>();
  EXPECT_EQ(*host::GetIf<bool>(record, "isBuiltIn"), c.built_in);
  // Name and class both say camera here, so a type of "other" can only come from the built-in
  // judgement overriding them.
  EXPECT_EQ(*host::GetIf<std::string>(record, "deviceType"), c.built_in ? "other" : "camera");
  if (c.console_line) {
    EXPECT_EQ(harness.console.Count(c.console_line), 1u);
  }
}

// Location keywords are matched regardless of case. With an ordinary location, capabilities 0
// lacks the removable bit (value 4) and counts as built in, while 132 (128 + 4) keeps that bit
// set. A null location with no capabilities counts as removable. The 138-character location does
// not fit the 256-byte buffer, so its "internal" is never read.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, BuiltInTest,
    ::testing::Values(
        BuiltInCase{"InternalPort", R"("location": "Internal Port", "capabilities": 4)", true,
                    "Device identified as built-in by location: Internal Port"},
        BuiltInCase{"InternalInCapitals", R"("location": "INTERNAL PORT", "capabilities": 4)", true,
                    "Device identified as built-in by location: INTERNAL PORT"},
        BuiltInCase{"BuiltInMixedCase", R"("location": "Built-In hub", "capabilities": 4)", true,
                    nullptr},
        BuiltInCase{"Inside", R"("location": "inside the lid", "capabilities": 4)", true, nullptr},
        BuiltInCase{"RemovableBitClear", R"("location": "Port_#0001.Hub_#0001", "capabilities": 0)",
                    true, "Device identified as built-in (removable flag not set)"},
        BuiltInCase{"RemovableBitSet", R"("location": "Port_#0001.Hub_#0001", "capabilities": 132)",
                    false, nullptr},
        BuiltInCase{"CapabilitiesUnreadable", R"("location": null)", false, nullptr},
        // A value that does not fit the 256-byte location buffer cannot be read.
        BuiltInCase{"LocationTooLongForItsBuffer",
                    R"("location": ")" + std::string(130, 'x') + R"(internal", "capabilities": 4)",
                    false, nullptr}),
    [](const ::testing::TestParamInfo<BuiltInCase>& param_info) {
      return std::string(param_info.param.name);
    });

struct NameCase {
  const char* product_name;
  const char* type;
  const char* line;
};

class ClassifyByNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ClassifyByNameTest, FirstKeywordRowDecides) {
  const NameCase& c = GetParam();
  ConsoleCapture console;
  EncodableMap record = Record({{"productName", c.product_name}});
  // Class code 3 would say "other": the name decides first.
  EXPECT_EQ(OrvexCorePlugin::ClassifyDevice(record, 3), c.type);
  // Expects exactly two lines, the "Checking" line and the verdict, each ending with the product
  // name; a name hit writes no class line.
  ASSERT_EQ(console.lines.size(), 2u);
  EXPECT_EQ(console.lines[0], std::string("Checking device type for: ") + c.product_name);
  EXPECT_EQ(console.lines[1], std::string(c.line) + c.product_name);
}

// Rows are tried in a fixed order, the first keyword found wins, and matching ignores case.
// Built-in names come before camera, so "Integrated Webcam" is other. Camera comes before hub, so
// "Camera Hub" is camera, and keyboard comes before hub, so "USB Keyboard Hub" is keyboard.
INSTANTIATE_TEST_SUITE_P(
    Names, ClassifyByNameTest,
    ::testing::Values(
        NameCase{"Integrated Webcam", "other", "Device identified as built-in (skipped): "},
        NameCase{"FaceTime HD Camera", "other", "Device identified as built-in (skipped): "},
        NameCase{"Built in Mic", "other", "Device identified as built-in (skipped): "},
        NameCase{"Camera Hub", "camera", "Device identified as camera by name: "},
        NameCase{"WEBCAM 3000", "camera", "Device identified as camera by name: "},
        NameCase{"Gaming Mouse", "mouse", "Device identified as mouse by name: "},
        NameCase{"USB Keyboard Hub", "keyboard", "Device identified as keyboard by name: "},
        NameCase{"USB2.0 Hub", "hub", "Device identified as hub by name: "},
        NameCase{"OTG Adapter", "otg", "Device identified as otg by name: "}));

struct ClassCase {
  int class_code;
  const char* type;
  const char* line;
};

TEST(ClassifyDeviceTest, WithoutANameHitTheClassCodeDecides) {
  // "Gadget" matches no keyword row, so the class code decides, and the "Device class:" line comes
  // just before the verdict. 14 and 9 are classes 0E and 09, 3 is HID and reports "other", and 0
  // gives "unknown".
  const ClassCase cases[] = {{14, "camera", "Device identified as camera by class"},
                             {9, "hub", "Device identified as hub by class"},
                             {3, "other", "Device identified as HID device by class"},
                             {0, "unknown", "Device identified as unknown"}};
  for (const ClassCase& c : cases) {
    // A new capture per case, so lines.back() and the line before it belong to this case only.
    ConsoleCapture console;
    EXPECT_EQ(OrvexCorePlugin::ClassifyDevice(Record({{"productName", "Gadget"}}), c.class_code),
              c.type);
    EXPECT_EQ(console.lines.back(), c.line);
    EXPECT_EQ(console.lines[console.lines.size() - 2],
              "Device class: " + std::to_string(c.class_code));
  }
  // A name that is not a string is no name.
  ConsoleCapture console;
  EXPECT_EQ(OrvexCorePlugin::ClassifyDevice(Record({{"productName", int32_t{5}}}), 14), "camera");
  // A name that is not a string produces no "Checking device type" line, so the class line comes
  // first.
  EXPECT_EQ(console.lines.front(), "Device class: 14");
}

TEST(EnumerationTest, NoNameLogsUnknownAndSkipsTheNameRules) {
  // No hardware ID makes the vendor-product part 0-0, so instance ID "A" gives deviceId "0-0-A".
  // Class_09 makes it a hub even though it has no name.
  PluginHarness harness(Fixture(
      R"({"instance_id": "A", "compatible_id": "USB\\Class_09&SubClass_00&Prot_00", "capabilities": 4})"));
  EncodableList devices = harness.Enumerate();
  ASSERT_EQ(devices.size(), 1u);
  // A missing name leaves the key out rather than storing an empty string; only the console line
  // says "unknown".
  EXPECT_FALSE(devices[0].get<EncodableMap>().contains("productName"));
  EXPECT_EQ(harness.console.lines.back(),
            "USB device found: 0-0-A productName: unknown deviceType: hub");
}

TEST(EnumerationTest, DuplicateInterfacesAndDetailFailuresGiveOneRecordPerDevice) {
  // A with three interfaces and its duplicate entry give one record. B, whose detail read fails,
  // and C, with no interfaces, give none. The two entries without an instance ID both key to 0-0
  // and give one record between them.
  PluginHarness harness(Fixture(
      R"({"instance_id": "USB\\VID_0001&PID_0001\\A", "interface_count": 3, "capabilities": 4},
         {"instance_id": "USB\\VID_0001&PID_0001\\B", "detail_fails": true, "capabilities": 4},
         {"instance_id": "USB\\VID_0001&PID_0001\\C", "interface_count": 0, "capabilities": 4},
         {"instance_id": "USB\\VID_0001&PID_0001\\A", "capabilities": 4},
         {"instance_id": null, "capabilities": 4},
         {"instance_id": null, "capabilities": 4},
         {"instance_id": "USB\\VID_0001&PID_0001\\D", "capabilities": 4})"));
  std::vector<std::string> ids;
  for (const EncodableValue& device : harness.Enumerate()) {
    ids.push_back(*host::GetIf<std::string>(device.get<EncodableMap>(), "deviceId"));
  }
  // Two devices without instance ID share the short key "0-0": one record.
  EXPECT_EQ(ids, (std::vector<std::string>{"0-0-USB_VID_0001&PID_0001_A", "0-0",
                                           "0-0-USB_VID_0001&PID_0001_D"}));
}

TEST(EnumerationTest, TwoEnumerationsGiveEqualIdsAndFreshTimestamps) {
  PluginHarness harness(Fixture(kCompositeCamera, kCompositeCameraInterface));
  EncodableMap first = harness.Enumerate()[0].get<EncodableMap>();
  // fixture_text is reread on each Enumerate, so changing it between runs is enough. The new tick
  // 200000000 stamps 200000.0, and the camera list is left out, yet the deviceId, built from the
  // instance ID, is unchanged.
  harness.fixture_text =
      R"({"tick_ms": 200000000, "usb_devices": [)" + std::string(kCompositeCamera) + "]}";
  EncodableMap second = harness.Enumerate()[0].get<EncodableMap>();
  EXPECT_EQ(*host::GetIf<std::string>(first, "deviceId"),
            *host::GetIf<std::string>(second, "deviceId"));
  EXPECT_EQ(*host::GetIf<double>(second, "connectedAt"), 200000.0);
  EXPECT_NE(*host::GetIf<double>(first, "connectedAt"),
            *host::GetIf<double>(second, "connectedAt"));
}

TEST(EnumerationTest, BadFixtureTextGivesAnEmptyList) {
  // The inputs are empty and truncated text, a root that is not an object, wrong member types,
  // trailing text, a duplicate key, malformed strings, deep nesting and a number out of double
  // range.
  const std::string cases[] = {
      "",
      "{",
      "[]",
      "null",
      R"({"usb_devices": 5})",
      R"({"usb_devices": [1, "x", null, []]})",
      R"({"usb_devices": [{"instance_id": 7, "hardware_id": [], "capabilities": -1,
                           "interface_count": "many", "children": {}}]} trailing)",
      R"({"a": 1, "a": 2})",
      "{\"usb_devices\": [{\"instance_id\": \"\xC3\x28\"}]}",
      std::string(200, '[') + std::string(200, ']'),
      R"({"usb_devices": [{"capabilities": 1e999}]})",
      R"({"usb_devices": [{"instance_id": "\uD800"}]})",
  };
  for (const std::string& text : cases) {
    PluginHarness harness(text);
    EncodableList devices = harness.Enumerate();
    // Either nothing, or (for valid JSON with nonsense values) devices whose
    // reads all fail: never a crash, never an error.
    for (const EncodableValue& device : devices) {
      EXPECT_TRUE(device.is<EncodableMap>());
    }
    // Only the four texts that hold no object are required to give an empty list and the
    // "unreadable" line. rfind at position 0 is a starts-with test.
    if (text.empty() || text == "{" || text == "[]" || text == "null") {
      EXPECT_TRUE(devices.empty()) << text;
      EXPECT_EQ(harness.console.lines.back().rfind("Simulation fixture unreadable: ", 0), 0u);
    }
  }
}

TEST(EnumerationTest, MutatedFixturesNeverCrash) {
  const std::string valid =
      Fixture(std::string(kCompositeCamera) + "," + kCompositeCamera, kCompositeCameraInterface);
  // A fixed seed makes every run apply the same 3000 mutations, so a failure reproduces.
  std::mt19937 random(20260312);
  PluginHarness harness(valid);
  // Each round applies one to eight edits to a fresh copy: overwrite a byte with any value, erase
  // up to 16 characters, or insert a copy of up to 32 characters taken from elsewhere in the text.
  for (int round = 0; round < 3000; ++round) {
    std::string text = valid;
    int edits = 1 + static_cast<int>(random() % 8);
    for (int e = 0; e < edits; ++e) {
      // text.size() is never zero here, because the check below puts back "{" after any edit that
      // empties the text.
      std::size_t at = random() % text.size();
      switch (random() % 3) {
        case 0:
          text[at] = static_cast<char>(random() % 256);
          break;
        case 1:
          text.erase(at, 1 + random() % 16);
          break;
        default:
          text.insert(at, text.substr(random() % text.size(), 1 + random() % 32));
      }
      if (text.empty()) text = "{";
    }
    harness.fixture_text = text;
    // The only requirement is that every returned entry is a map, and ASSERT ends the test at the
    // first one that is not.
    for (const EncodableValue& device : harness.Enumerate()) ASSERT_TRUE(device.is<EncodableMap>());
  }
}

}  // namespace
}  // namespace orvex_core::testing
