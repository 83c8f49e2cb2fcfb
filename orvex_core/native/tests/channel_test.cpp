// The plugin behind a real channel: the host runtime loads the built library
// through its export (as the application does) or registers the linked-in
// plugin, and the test talks to it on "orvex_core" from the application end.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>

#include "host/client/method_channel.h"
#include "host/runtime/host_runtime.h"
#include "test_support.h"

namespace orvex_core::testing {
namespace {

using host::EncodableList;
using host::EncodableMap;
using host::EncodableValue;

// QCoreApplication keeps a reference to argc and to the argv array, so both live at namespace
// scope for the whole run instead of in a stack frame.
int argc = 1;
char arg0[] = "orvex_core_native_tests";
char* argv[] = {arg0, nullptr};

// Function-local static: the first test that calls this creates the single application instance,
// and later calls reuse it, so tests that need an event loop can run in any order.
QCoreApplication& App() {
  static QCoreApplication app(argc, argv);
  return app;
}

// 2^32 + 5: getImageFrame's timestamp keeps the low 32 bits (5).
const char* const kFixture = R"({"tick_ms": 4294967301, "usb_devices": [
  { "instance_id": "USB\\VID_046D&PID_0825\\5&2F3A1B&0&2",
    "hardware_id": "USB\\VID_046D&PID_0825&REV_0012",
    "compatible_id": "USB\\DevClass_EF&SubClass_02&Prot_01",
    "device_desc": "USB Composite Device", "capabilities": 4,
    "children": [ { "instance_id": "USB\\VID_046D&PID_0825&MI_00\\6&1A2B&0&0000" } ] } ],
  "video_cameras": [ { "instance_id": "USB\\VID_046D&PID_0825&MI_00\\6&1A2B&0&0000",
                       "friendly_name": "HD Webcam C270" } ],
  "cameras": [ { "name": "HD Webcam C270", "lens": "external", "width": 1280, "height": 720 } ] })";

// QSaveFile writes to a temporary file and renames it over the target on commit, so the watcher
// sees the fixture replaced whole, never half-written. Returns true only when the open, a write of
// every byte and the commit all succeed.
bool WriteWhole(const QString& path, const QByteArray& bytes) {
  HarvestFixture(bytes.toStdString());
  QSaveFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

// The application end of the channel: records events and replies in arrival
// order.
class AppEnd {
 public:
  // Every incoming call is recorded twice, once as a name in log and once as a
  // method-plus-arguments pair in events, and is then answered with an empty success.
  explicit AppEnd(host::BinaryMessenger* messenger)
      : channel_(std::make_unique<host::MethodChannel>(messenger, kChannelName)) {
    channel_->SetMethodCallHandler([this](const host::MethodCall& call, auto result) {
      log.push_back(call.method);
      events.push_back({call.method, call.arguments});
      result->Success();
    });
  }

  ReplyRecord Call(const std::string& method, EncodableValue arguments = {}) {
    // Shared with the result callbacks, so the slot stays valid for them even if they run after
    // Call has returned.
    auto reply = std::make_shared<std::optional<ReplyRecord>>();
    auto done = [this, reply](ReplyRecord record) {
      // Putting "reply" in the same log as incoming calls is what lets a test see whether events
      // arrived before or after the answer.
      log.push_back("reply");
      *reply = std::move(record);
    };
    channel_->InvokeMethod(
        method, std::move(arguments),
        std::make_unique<host::MethodResultFunctions>(
            [done](const EncodableValue& v) {
              done({"success", v});
            },
            [done](const std::string& code, const std::string&, const EncodableValue&) {
              // Only the error code is kept, with an "error:" prefix, so an error reply can never
              // compare equal to a "success" case.
              done({"error:" + code, {}});
            },
            [done] {
              done({"notImplemented", {}});
            }));
    // qWaitFor keeps processing events while it waits, so plugin messages and the reply are
    // dispatched meanwhile, for at most 5000 ms.
    EXPECT_TRUE(QTest::qWaitFor([&] { return reply->has_value(); }, 5000)) << method;
    // On timeout, the kind "none" fails whatever kind the test expected.
    return reply->value_or(ReplyRecord{"none", {}});
  }

  std::vector<std::string> log;
  std::vector<SentCall> events;

 private:
  std::unique_ptr<host::MethodChannel> channel_;
};

class PluginLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    ASSERT_TRUE(dir_.isValid());
    fixture_ = dir_.filePath("devices.json");
    ASSERT_TRUE(WriteWhole(fixture_, kFixture));
    // Set only around loadPlugin and cleared right after it, so the plugin sees the fixture path
    // while it loads and later tests in this process do not inherit the variable.
    qputenv(kSimulationVariable, fixture_.toUtf8());
    runtime_ = std::make_unique<host::HostRuntime>();
    auto error = runtime_->loadPlugin("orvex_core_plugin", "OrvexCorePluginRegisterWithRegistrar",
                                      {ORVEX_PLUGIN_DIR});
    qunsetenv(kSimulationVariable);
    // error is dereferenced only in the failure message, which gtest evaluates only when the
    // assertion fails, that is, when error holds a value.
    ASSERT_FALSE(error.has_value()) << error->toStdString();
    app_ = std::make_unique<AppEnd>(runtime_->messenger());
  }
  void TearDown() override {
    // The channel goes before the runtime whose messenger it was built on.
    app_.reset();
    runtime_.reset();
  }

  QTemporaryDir dir_;
  QString fixture_;
  std::unique_ptr<host::HostRuntime> runtime_;
  std::unique_ptr<AppEnd> app_;
};

struct MethodCase {
  const char* name;
  const char* method;
  EncodableValue arguments;
  std::string kind;
  EncodableValue reply;
  std::vector<SentCall> events;  // sent before the reply
};

EncodableMap Args(std::initializer_list<std::pair<const char*, EncodableValue>> entries) {
  return Record(entries);
}

// Builds a deviceStatusChanged argument. Its timestamp, 4294967.301, is the fixture tick
// 4294967301 divided by 1000 and is not cut to 32 bits as the image frame's is.
EncodableValue Status(const char* id, const char* status) {
  return EncodableValue(Record(
      {{"deviceId", id}, {"status", status}, {"errorMessage", ""}, {"timestamp", 4294967.301}}));
}

// Firmware info is a fixed record for any device ID and an empty map when the arguments are
// missing or not a map. readFromDevice answers an empty list whatever its arguments.
std::vector<MethodCase> MethodCases() {
  const EncodableValue firmware(
      Record({{"version", "1.0.0"}, {"buildDate", "2026-03-12"}, {"deviceModel", "OTG Camera"}}));
  // The expected timestamp 5 is 4294967301 minus 2^32 (4294967296).
  const EncodableValue frame(Record({{"data", EncodableList{}},
                                     {"width", int32_t{640}},
                                     {"height", int32_t{480}},
                                     {"format", int32_t{0}},
                                     {"timestamp", int32_t{5}}}));
  const EncodableValue empty_map{EncodableMap{}};
  const EncodableValue empty_list{EncodableList{}};
  // No case expects an error. Opening with any string ID answers true after a "connected" event,
  // and a non-string ID or a list argument answers false with no event. writeToDevice answers true
  // for a plain list with mixed elements, and false for a typed byte array or with no deviceId.
  // Method names are matched exactly, so "GetInsertedUsbDevices" and "" are notImplemented.
  return {
      {"OpenWithAnyStringIdSendsConnectedFirst",
       "openUsbDevice",
       Args({{"deviceId", "no-such"}}),
       "success",
       true,
       {{"deviceStatusChanged", Status("no-such", "connected")}}},
      {"CloseSendsDisconnectedFirst",
       "closeUsbDevice",
       Args({{"deviceId", "1-2-X"}}),
       "success",
       true,
       {{"deviceStatusChanged", Status("1-2-X", "disconnected")}}},
      {"OpenWithoutArguments", "openUsbDevice", {}, "success", false, {}},
      {"OpenWithANumericId",
       "openUsbDevice",
       Args({{"deviceId", int32_t{5}}}),
       "success",
       false,
       {}},
      {"CloseWithAListArgument", "closeUsbDevice", EncodableList{"1-2-X"}, "success", false, {}},
      {"FirmwareInfo", "getFirmwareInfo", Args({{"deviceId", "x"}}), "success", firmware, {}},
      {"FirmwareInfoWithoutArguments", "getFirmwareInfo", {}, "success", empty_map, {}},
      {"FirmwareInfoWithAStringArgument", "getFirmwareInfo", "x", "success", empty_map, {}},
      {"ImageFrameKeepsTheLow32BitsOfTheTick",
       "getImageFrame",
       Args({{"deviceId", "x"}}),
       "success",
       frame,
       {}},
      {"ImageFrameWithoutDeviceId",
       "getImageFrame",
       Args({{"length", int32_t{1}}}),
       "success",
       empty_map,
       {}},
      {"ReadWithIdAndLength",
       "readFromDevice",
       Args({{"deviceId", "x"}, {"length", int32_t{16}}}),
       "success",
       empty_list,
       {}},
      {"ReadWithALongLength",
       "readFromDevice",
       Args({{"deviceId", "x"}, {"length", int64_t{16}}}),
       "success",
       empty_list,
       {}},
      {"ReadWithoutArguments", "readFromDevice", {}, "success", empty_list, {}},
      {"WriteSkipsElementsOfOtherKinds",
       "writeToDevice",
       Args({{"deviceId", "x"},
             {"data", EncodableList{int32_t{1}, int32_t{300}, int32_t{-1}, int64_t{7}, "s"}}}),
       "success",
       true,
       {}},
      {"WriteWithATypedByteArray",
       "writeToDevice",
       Args({{"deviceId", "x"}, {"data", std::vector<uint8_t>{1, 2, 3}}}),
       "success",
       false,
       {}},
      {"WriteWithoutDeviceId",
       "writeToDevice",
       Args({{"data", EncodableList{int32_t{1}}}}),
       "success",
       false,
       {}},
      {"CapitalisedMethodName", "GetInsertedUsbDevices", {}, "notImplemented", {}, {}},
      {"EmptyMethodName", "", {}, "notImplemented", {}, {}},
  };
}

// All cases share one plugin instance, so log and events are cleared per case. The order check
// compares the whole log, so any extra incoming call also fails it.
TEST_F(PluginLibraryTest, EveryMethodAnswersItsValueOrFallbackNeverAnError) {
  for (const MethodCase& c : MethodCases()) {
    SCOPED_TRACE(c.name);
    app_->log.clear();
    app_->events.clear();
    ReplyRecord reply = app_->Call(c.method, c.arguments);
    EXPECT_EQ(reply.kind, c.kind);
    EXPECT_EQ(reply.value, c.reply) << Describe(reply.value);
    // ASSERT ends the test here, before the loop below could index past the end of a shorter
    // events list.
    ASSERT_EQ(app_->events.size(), c.events.size());
    for (std::size_t i = 0; i < c.events.size(); ++i) {
      EXPECT_EQ(app_->events[i].method, c.events[i].method);
      EXPECT_EQ(app_->events[i].arguments, c.events[i].arguments)
          << Describe(app_->events[i].arguments);
    }
    // Events first, then the reply.
    std::vector<std::string> order;
    for (const SentCall& event : c.events) order.push_back(event.method);
    order.push_back("reply");
    EXPECT_EQ(app_->log, order);
  }
}

TEST_F(PluginLibraryTest, GetInsertedUsbDevicesListsTheFixtureDevices) {
  ReplyRecord reply = app_->Call("getInsertedUsbDevices");
  ASSERT_EQ(reply.kind, "success");
  // vendorId 1133 and productId 2085 are hex 046D and 0825 from the hardware ID. serialNumber is
  // the part after the last backslash of the MI_00 child's instance ID, and productName comes from
  // the video_cameras entry with that child's instance ID.
  const EncodableList expected{Record({{"vendorId", int32_t{1133}},
                                       {"productId", int32_t{2085}},
                                       {"deviceId", "1133-2085-USB_VID_046D&PID_0825_5&2F3A1B&0&2"},
                                       {"serialNumber", "6&1A2B&0&0000"},
                                       {"connectedAt", 4294967.301},
                                       {"productName", "HD Webcam C270"},
                                       {"deviceType", "camera"},
                                       {"isBuiltIn", false}})};
  EXPECT_EQ(reply.value, EncodableValue(expected)) << Describe(reply.value);
}

// The linked-in plugin on the fixture backends with the watcher's delays
// shortened, so a rewrite of the file reaches the application in a few
// milliseconds.
QString g_fixture_path;

// A registration callback is a plain function pointer with no context, so the fixture path reaches
// it through g_fixture_path, which must be set before registerPlugin runs. If the handle maps to
// no registrar, nothing is registered.
void RegisterFastFixturePlugin(OrvexRegistrar* handle) {
  host::PluginRegistrar* registrar = host::PluginRegistrarManager::Instance().GetRegistrar(handle);
  if (!registrar) return;
  // Calls CreateFixtureBackends directly, so the environment variable plays no part in this test.
  OrvexCorePlugin::RegisterWithRegistrar(
      registrar, CreateFixtureBackends(registrar, g_fixture_path.toStdString(), /*speed=*/30.0));
}

// Every device built here has vendor 1 and product 2, so only the serial tells them apart, and
// each deviceId is "1-2-USB_VID_0001&PID_0002_" plus the serial.
std::string Device(const char* serial) {
  return std::string(R"({"instance_id": "USB\\VID_0001&PID_0002\\)") + serial +
         R"(", "hardware_id": "USB\\VID_0001&PID_0002&REV_0001", "friendly_name": "USB Keyboard",
            "capabilities": 4})";
}

QByteArray FixtureWith(const std::string& devices) {
  return QByteArray::fromStdString(R"({"usb_devices": [)" + devices + "]}");
}

TEST(FixtureWatchTest, RewritingTheFixtureFileSendsEventsThroughTheRunLoop) {
  App();
  ConsoleCapture console;
  QTemporaryDir dir;
  g_fixture_path = dir.filePath("devices.json");
  ASSERT_TRUE(WriteWhole(g_fixture_path, FixtureWith(Device("A"))));
  host::HostRuntime runtime;
  ASSERT_FALSE(runtime.registerPlugin(&RegisterFastFixturePlugin, "orvex_core_plugin").has_value());
  AppEnd app(runtime.messenger());
  // Confirms the plugin lists device A before any rewrite. Only log is cleared here; events are
  // kept and counted cumulatively below.
  ASSERT_EQ(app.Call("getInsertedUsbDevices").value.get<EncodableList>().size(), 1u);
  app.log.clear();

  // Counts are totals over the whole test: each step waits up to 5000 ms for the number of events
  // seen so far.
  auto wait_for_events = [&](std::size_t count) {
    return QTest::qWaitFor([&] { return app.events.size() >= count; }, 5000);
  };

  // Replaced by rename (as editors do): B plugged in.
  ASSERT_TRUE(WriteWhole(g_fixture_path, FixtureWith(Device("A") + "," + Device("B"))));
  ASSERT_TRUE(wait_for_events(1));
  EXPECT_EQ(app.events[0].method, "usbDeviceAdded");

  // Two rewrites in a row, the second while the first's run is pending: one
  // run sees the final state (A gone, C there).
  ASSERT_TRUE(WriteWhole(g_fixture_path, FixtureWith(Device("B"))));
  // Written right after the previous write. Events 1 and 2 show the net change from {A, B} to {B,
  // C}, C added and then A removed, and nothing is reported for the {B} in between.
  ASSERT_TRUE(WriteWhole(g_fixture_path, FixtureWith(Device("B") + "," + Device("C"))));
  ASSERT_TRUE(wait_for_events(3));
  EXPECT_EQ(app.events[1].method, "usbDeviceAdded");
  EXPECT_EQ(*host::GetIf<std::string>(app.events[1].arguments.get<EncodableMap>(), "deviceId"),
            "1-2-USB_VID_0001&PID_0002_C");
  EXPECT_EQ(app.events[2].method, "usbDeviceRemoved");

  // Written in place with garbage: every device is gone, nothing breaks.
  {
    // Written in place, unlike WriteWhole's rename. Closing the block destroys the QFile, which
    // closes it and flushes the truncated JSON before the wait starts.
    QFile file(g_fixture_path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("{\"usb_devices\": [");
  }
  // The unreadable file counts as no devices at all, so both B and C are removed, and the plugin
  // keeps answering with an empty list.
  ASSERT_TRUE(wait_for_events(5));
  EXPECT_EQ(app.events[3].method, "usbDeviceRemoved");
  EXPECT_EQ(app.events[4].method, "usbDeviceRemoved");
  EXPECT_EQ(app.Call("getInsertedUsbDevices").value, EncodableValue(EncodableList{}));

  // The file deleted, then written again.
  ASSERT_TRUE(QFile::remove(g_fixture_path));
  ASSERT_TRUE(WriteWhole(g_fixture_path, FixtureWith(Device("D"))));
  // The device set is already empty, so D's arrival is the only further event expected.
  ASSERT_TRUE(wait_for_events(6));
  EXPECT_EQ(app.events[5].method, "usbDeviceAdded");
}

}  // namespace
}  // namespace orvex_core::testing
