// The device-change watcher on a fake clock: debounce, message qualification,
// and the comparison that turns enumerations into events.
#include <gtest/gtest.h>

#include "test_support.h"

namespace orvex_core::testing {
namespace {

using host::EncodableList;
using host::EncodableMap;
using host::EncodableValue;

// Logged at the start of each watcher enumeration; tests count it to know how many enumerations
// ran.
const char* const kEnumerating = "ProcessDeviceChange: enumerating devices...";

// Builds one fixture device as JSON. The doubled backslashes are JSON escapes and become single
// ones once parsed. Its deviceId comes out as 1-2-USB_VID_0001&PID_0002_ followed by the serial,
// with VID 1 and PID 2 in decimal.
std::string Device(const std::string& serial, const std::string& name,
                   const std::string& compatible = "USB\\\\Class_03&SubClass_01&Prot_01") {
  return R"({"instance_id": "USB\\VID_0001&PID_0002\\)" + serial +
         R"(", "hardware_id": "USB\\VID_0001&PID_0002&REV_0001", "compatible_id": ")" + compatible +
         R"(", "friendly_name": ")" + name + R"(", "capabilities": 4})";
}

std::string Fixture(uint64_t tick_ms, const std::string& devices) {
  // tick_ms sets the enumeration time. A later test shows tick 2000 giving connectedAt 2.0.
  return R"({"tick_ms": )" + std::to_string(tick_ms) + R"(, "usb_devices": [)" + devices + "]}";
}

std::string IdOf(const EncodableValue& record) {
  return *host::GetIf<std::string>(record.get<EncodableMap>(), "deviceId");
}

// Reduces sent calls to "method deviceId" strings so order and content can be compared in one
// assertion.
std::vector<std::string> Events(const RecordingMessenger& messenger) {
  std::vector<std::string> events;
  for (const SentCall& call : messenger.calls)
    events.push_back(call.method + " " + IdOf(call.arguments));
  return events;
}

TEST(WatcherTest, BurstOfTenMessagesRunsOneEnumerationAfterTheLast) {
  PluginHarness harness(Fixture(1000, Device("A", "Keyboard")));
  std::vector<uint64_t> runs_at_ms;
  harness.console.on_line = [&](const std::string& line) {
    if (line == kEnumerating) runs_at_ms.push_back(harness.run_loop.now_ms());
  };
  // Messages arrive 250 ms apart, each inside the 300 ms window left by the one before. Each
  // resets the timer, so nothing runs until 300 ms after the tenth message, at 2250 ms.
  for (int i = 0; i < 10; ++i) {
    if (i > 0) harness.run_loop.Advance(250);
    harness.Message(kDbtDevNodesChanged);
  }
  const uint64_t last_message_ms = harness.run_loop.now_ms();
  // At 2549 ms, 1 ms short of the deadline, no enumeration has run.
  harness.run_loop.Advance(299);
  EXPECT_TRUE(runs_at_ms.empty());
  harness.run_loop.Advance(1);
  // The extra 5000 ms shows that no second enumeration follows.
  harness.run_loop.Advance(5000);
  EXPECT_EQ(runs_at_ms, std::vector<uint64_t>{last_message_ms + 300});
  EXPECT_EQ(harness.console.Count("Device change timer (re)set"), 10u);
  // The timer is gone once it has fired; it does not repeat.
  EXPECT_EQ(harness.run_loop.pending_timers(), 0u);
}

struct MessageCase {
  const char* name;
  uint64_t wparam;
  std::optional<uint32_t> header;
  // True when the message should arm the debounce timer and lead to one enumeration.
  bool arms;
};

class MessageQualificationTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(MessageQualificationTest, OnlyQualifyingMessagesArmTheTimer) {
  const MessageCase& c = GetParam();
  PluginHarness harness(Fixture(1000, ""));
  harness.Message(c.wparam, c.header);
  // Every message is logged on entry, whether or not it qualifies.
  EXPECT_EQ(harness.console.Count("HandleDeviceChange called, wParam=" + std::to_string(c.wparam)),
            1u);
  EXPECT_EQ(harness.console.Count("Device change timer (re)set"), c.arms ? 1u : 0u);
  // Exactly the debounce delay, so an armed timer fires within this advance.
  harness.run_loop.Advance(300);
  EXPECT_EQ(harness.console.Count(kEnumerating), c.arms ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, MessageQualificationTest,
    ::testing::Values(
        MessageCase{"DevNodesChanged", kDbtDevNodesChanged, std::nullopt, true},
        MessageCase{"ArrivalWithoutHeader", kDbtDeviceArrival, std::nullopt, true},
        MessageCase{"ArrivalOfADeviceInterface", kDbtDeviceArrival, kDbtDevTypDeviceInterface,
                    true},
        MessageCase{"ArrivalOfAVolume", kDbtDeviceArrival, kDbtDevTypVolume, true},
        MessageCase{"ArrivalOfAPort", kDbtDeviceArrival, kDbtDevTypPort, false},
        MessageCase{"RemoveCompleteOfADeviceInterface", kDbtDeviceRemoveComplete,
                    kDbtDevTypDeviceInterface, true},
        MessageCase{"RemoveCompleteOfAPort", kDbtDeviceRemoveComplete, kDbtDevTypPort, false},
        MessageCase{"QueryRemove", kDbtDeviceQueryRemove, kDbtDevTypDeviceInterface, false},
        MessageCase{"ConfigChanged", 0x0018, std::nullopt, false}),
    [](const ::testing::TestParamInfo<MessageCase>& param_info) {
      // The name field becomes the test-name suffix, so each name must be unique and usable as an
      // identifier.
      return std::string(param_info.param.name);
    });

TEST(WatcherTest, AdditionsAreSentBeforeRemovalsAndRemovalsCarryTheKnownRecord) {
  PluginHarness harness(Fixture(1000, Device("OLD1", "Keyboard") + "," + Device("OLD2", "Mouse")));
  ReplyRecord reply = harness.Call("getInsertedUsbDevices");
  ASSERT_EQ(reply.kind, "success");
  // A copy of the known records, taken before they change, to compare with the removal events.
  const EncodableList known = reply.value.get<EncodableList>();

  // Every serial changes, so both old devices disappear and both new ones appear in one
  // enumeration.
  harness.fixture_text = Fixture(2000, Device("NEW1", "Keyboard") + "," + Device("NEW2", "Mouse"));
  harness.Message(kDbtDevNodesChanged);
  harness.run_loop.Advance(300);

  // All additions come first, in fixture order, then all removals, in known-list order.
  EXPECT_EQ(Events(harness.messenger),
            (std::vector<std::string>{"usbDeviceAdded 1-2-USB_VID_0001&PID_0002_NEW1",
                                      "usbDeviceAdded 1-2-USB_VID_0001&PID_0002_NEW2",
                                      "usbDeviceRemoved 1-2-USB_VID_0001&PID_0002_OLD1",
                                      "usbDeviceRemoved 1-2-USB_VID_0001&PID_0002_OLD2"}));
  // The removal carries the record as it was known (its old connectedAt).
  EXPECT_EQ(harness.messenger.calls[2].arguments, known[0]);
  // The new record's connectedAt comes from tick 2000, i.e. 2.0. The removal above kept the OLD1
  // record from tick 1000.
  EXPECT_EQ(
      *host::GetIf<double>(harness.messenger.calls[0].arguments.get<EncodableMap>(), "connectedAt"),
      2.0);
  // After the pass, the known list holds only the two new devices.
  EXPECT_EQ(harness.plugin->known_devices().size(), 2u);
  EXPECT_EQ(harness.console.Count("Sent usbDeviceRemoved: 1-2-USB_VID_0001&PID_0002_OLD2"), 1u);
}

TEST(WatcherTest, TypeChangeResendsAddedAndNameChangeSendsNothing) {
  PluginHarness harness(Fixture(1000, Device("K", "Gadget") + "," + Device("N", "Gadget")));
  harness.Call("getInsertedUsbDevices");

  // K's name now reads "Keyboard" (type other -> keyboard); N only gets a new
  // name that leaves its type alone.
  harness.fixture_text = Fixture(2000, Device("K", "Keyboard") + "," + Device("N", "Other Gadget"));
  harness.Message(kDbtDevNodesChanged);
  harness.run_loop.Advance(300);

  // A type change is reported as a fresh usbDeviceAdded for the same id; no removal comes before
  // it.
  EXPECT_EQ(Events(harness.messenger),
            std::vector<std::string>{"usbDeviceAdded 1-2-USB_VID_0001&PID_0002_K"});
  EXPECT_EQ(harness.console.Count("Device 1-2-USB_VID_0001&PID_0002_K type changed from other to "
                                  "keyboard, re-sending usbDeviceAdded"),
            1u);
  EXPECT_EQ(
      harness.console.Count("Re-sent usbDeviceAdded (type changed): 1-2-USB_VID_0001&PID_0002_K"),
      1u);
  const auto& known = harness.plugin->known_devices();
  ASSERT_EQ(known.size(), 2u);
  // K's known record is replaced with its new one.
  EXPECT_EQ(*host::GetIf<std::string>(known[0], "deviceType"), "keyboard");
  // The unchanged type keeps the known record as it was, old name included.
  EXPECT_EQ(*host::GetIf<std::string>(known[1], "productName"), "Gadget");
}

// A query made after the plug but before the timer sees the new device and updates the known list.
// The timer's enumeration then finds no difference and sends nothing.
TEST(WatcherTest, GetInsertedBetweenPlugAndTimerAbsorbsTheDevice) {
  PluginHarness harness(Fixture(1000, ""));
  harness.Call("getInsertedUsbDevices");
  harness.fixture_text = Fixture(2000, Device("P", "Keyboard"));
  harness.Message(kDbtDeviceArrival);
  ReplyRecord reply = harness.Call("getInsertedUsbDevices");
  EXPECT_EQ(reply.value.get<EncodableList>().size(), 1u);
  harness.run_loop.Advance(300);
  // Only the timer's enumeration logs this line; the query in between does not.
  EXPECT_EQ(harness.console.Count(kEnumerating), 1u);
  EXPECT_TRUE(harness.messenger.calls.empty());
}

// No query was made, so the known list starts empty and the first enumeration reports every device
// as added.
TEST(WatcherTest, FirstRunWithoutAQueryReportsEveryDeviceAndUnplugSendsTheAddedRecord) {
  PluginHarness harness(Fixture(1000, Device("A", "Keyboard")));
  harness.Message(kDbtDevNodesChanged);
  harness.run_loop.Advance(300);
  ASSERT_EQ(Events(harness.messenger),
            std::vector<std::string>{"usbDeviceAdded 1-2-USB_VID_0001&PID_0002_A"});
  const EncodableValue added = harness.messenger.calls[0].arguments;

  // A later tick does not change the removal: it carries the record as added, with its original
  // connectedAt.
  harness.fixture_text = Fixture(9000, "");
  harness.Message(kDbtDeviceRemoveComplete, kDbtDevTypDeviceInterface);
  harness.run_loop.Advance(300);
  ASSERT_EQ(harness.messenger.calls.size(), 2u);
  EXPECT_EQ(harness.messenger.calls[1].method, "usbDeviceRemoved");
  EXPECT_EQ(harness.messenger.calls[1].arguments, added);
  EXPECT_TRUE(harness.plugin->known_devices().empty());
}

// Text that cannot be parsed counts as no devices, so every known device is reported removed.
TEST(WatcherTest, UnreadableFixtureReportsEveryKnownDeviceRemovedWithoutError) {
  PluginHarness harness(Fixture(1000, Device("A", "Keyboard")));
  harness.Call("getInsertedUsbDevices");
  harness.fixture_text = "{ half written";
  harness.Message(kDbtDevNodesChanged);
  harness.run_loop.Advance(300);
  EXPECT_EQ(Events(harness.messenger),
            std::vector<std::string>{"usbDeviceRemoved 1-2-USB_VID_0001&PID_0002_A"});
}

TEST(WatcherTest, WithoutAChannelTheKnownListStillMovesButNothingIsSent) {
  // Without a channel the plugin has no messenger to send through.
  PluginHarness harness(Fixture(1000, Device("A", "Keyboard")), /*with_channel=*/false);
  // Runs the comparison directly, with no message or timer.
  harness.plugin->ProcessDeviceChange();
  EXPECT_EQ(harness.plugin->known_devices().size(), 1u);
  EXPECT_TRUE(harness.messenger.calls.empty());
  // The "Sent" line is not logged either when nothing could be sent.
  EXPECT_EQ(harness.console.Count("Sent usbDeviceAdded: 1-2-USB_VID_0001&PID_0002_A"), 0u);
}

TEST(WatcherTest, DestroyingThePluginWithATimerPendingCancelsIt) {
  // Held by pointer so the plugin can be destroyed while the run loop and console stay alive to be
  // inspected.
  auto harness = std::make_unique<PluginHarness>(Fixture(1000, Device("A", "Keyboard")));
  harness->Message(kDbtDevNodesChanged);
  EXPECT_EQ(harness->run_loop.pending_timers(), 1u);
  harness->plugin.reset();
  // The plugin's destructor cancels its pending debounce timer.
  EXPECT_EQ(harness->run_loop.pending_timers(), 0u);
  harness->run_loop.Advance(1000);
  // Advancing well past the deadline shows no enumeration follows.
  EXPECT_EQ(harness->console.Count(kEnumerating), 0u);
}

TEST(WatcherTest, StartAndStopWriteTheirLines) {
  PluginHarness harness(Fixture(1000, ""));
  // The console is built before the plugin in the harness, so the plugin's start-up lines are
  // captured, and they are the only lines written.
  EXPECT_EQ(harness.console.lines,
            (std::vector<std::string>{"Initializing USB device listening on Windows",
                                      "Successfully registered for USB device notifications"}));
}

}  // namespace
}  // namespace orvex_core::testing
