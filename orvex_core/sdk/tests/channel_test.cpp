// The channel client against a plugin registered through the host runtime.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <stdexcept>

#include "host/client/plugin_registrar.h"
#include "host/runtime/host_runtime.h"
#include "sdk/method_channel_orvex_core.h"
#include "sdk/orvex_sdk.h"
#include "sdk/sdk_errors.h"
#include "sdk/usb_event.h"
#include "sdk/value_text.h"
#include "sdk_test_support.h"

using host::EncodableList;
using host::EncodableMap;
using host::EncodableValue;

namespace orvex {
namespace {

// The plugin end of "orvex_core" for these tests: answers from `g_answers`
// and lets the test send events through `g_pluginChannel`.
std::map<std::string, host::MethodReply> g_answers;
// Set by the plugin's constructor and cleared by its destructor, so sendEvent can only use it
// while the runtime from SetUp is alive.
host::MethodChannel* g_pluginChannel = nullptr;

class ChannelTestPlugin final : public host::Plugin {
 public:
  explicit ChannelTestPlugin(host::PluginRegistrar* registrar)
      : m_channel(registrar->messenger(), "orvex_core") {
    g_pluginChannel = &m_channel;
    // Methods missing from g_answers get NotImplemented, which the client raises as
    // MissingPluginError. Error entries answer with their code and message, and the rest succeed
    // with their value.
    m_channel.SetMethodCallHandler([](const host::MethodCall& call, auto result) {
      const auto it = g_answers.find(call.method);
      if (it == g_answers.end()) return result->NotImplemented();
      if (it->second.kind == host::MethodReply::Kind::error) {
        return result->Error(it->second.error.code, it->second.error.message);
      }
      result->Success(it->second.value);
    });
  }
  ~ChannelTestPlugin() override { g_pluginChannel = nullptr; }
  Q_DISABLE_COPY_MOVE(ChannelTestPlugin)

 private:
  host::MethodChannel m_channel;
};

// Registration callback the runtime calls; if no registrar exists for the handle, no plugin is
// made.
void registerChannelTestPlugin(OrvexRegistrar* handle) {
  auto* registrar = host::PluginRegistrarManager::Instance().GetRegistrar(handle);
  if (registrar) registrar->AddPlugin(std::make_unique<ChannelTestPlugin>(registrar));
}

class ChannelTest : public test::SdkFixture {
 protected:
  void SetUp() override {
    SdkFixture::SetUp();
    // g_answers is global, so answers from an earlier test would otherwise leak in.
    g_answers.clear();
    m_runtime = std::make_unique<host::HostRuntime>();
    // An empty optional from registerPlugin means the plugin registered.
    ASSERT_FALSE(m_runtime->registerPlugin(registerChannelTestPlugin, "channel_test").has_value());
    m_client = std::make_unique<MethodChannelOrvexCore>(m_runtime->messenger());
  }
  void TearDown() override {
    // The client uses the runtime's messenger, so it is destroyed first.
    m_client.reset();
    m_runtime.reset();
    SdkFixture::TearDown();
  }

  // Sends an event from the plugin and waits for the application's answer.
  host::MethodReply sendEvent(const std::string& method, EncodableValue argument) {
    std::optional<host::MethodReply> reply;
    // Exactly one of the three callbacks fills reply: success, error, or not implemented.
    g_pluginChannel->InvokeMethod(
        method, std::move(argument),
        std::make_unique<host::MethodResultFunctions>(
            [&](const EncodableValue& v) {
              reply = host::MethodReply{host::MethodReply::Kind::success, v, {}};
            },
            [&](const std::string& code, const std::string& message, const EncodableValue&) {
              reply = host::MethodReply{host::MethodReply::Kind::error, {}, {code, message, {}}};
            },
            [&] { reply = host::MethodReply{}; }));
    // The answer comes asynchronously, so the event loop is run for up to 5 s.
    EXPECT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }, 5000));
    return reply.value_or(host::MethodReply{});
  }

  std::unique_ptr<host::HostRuntime> m_runtime;
  std::unique_ptr<MethodChannelOrvexCore> m_client;
};

TEST_F(ChannelTest, UsbEventReachesEveryListenerWithTypeAndTimestampEvenAfterOneThrows) {
  // A fixed clock of 1700000000123 ms gives a timestamp of 1700000000.123 s in the event data.
  TimeSource::setClock([] { return QDateTime::fromMSecsSinceEpoch(1700000000123); });
  QList<EncodableValue> seen;
  m_client->registerUsbEventListener(
      [&](const EncodableValue&) { throw std::runtime_error("bad"); });
  m_client->registerUsbEventListener([&](const EncodableValue& v) { seen << v; });
  EXPECT_TRUE(m_trace.has("USB event listener added, total listeners: 2"));

  // The int key 7 is dropped before listeners see the map, and the method name becomes type
  // "deviceAdded".
  const auto reply = sendEvent("usbDeviceAdded", EncodableMap{{"deviceId", "1-2-X"},
                                                              {int32_t{7}, "non-string key"},
                                                              {"deviceType", "camera"}});
  TimeSource::setClock({});
  EXPECT_EQ(reply.kind, host::MethodReply::Kind::success);
  // Even though the first listener threw, the plugin gets a success with a null value.
  EXPECT_TRUE(reply.value.IsNull());
  ASSERT_EQ(seen.size(), 1);
  const EncodableMap expected{{"deviceId", "1-2-X"},
                              {"deviceType", "camera"},
                              {"type", "deviceAdded"},
                              {"timestamp", 1700000000.123}};
  EXPECT_EQ(seen[0], EncodableValue(expected)) << valueText(seen[0]).toStdString();
  EXPECT_EQ(UsbEvent::fromMap(seen[0]).type, UsbEventType::deviceAdded);

  const QStringList lines = m_trace.lines();
  // The six lines that follow the call's own trace line must come in this order; the second
  // listener still runs after the error.
  const QStringList tail = lines.mid(lines.indexOf(QStringLiteral(
      "Method call received: usbDeviceAdded with arguments: {deviceId: 1-2-X, 7: non-string key, "
      "deviceType: camera}")));
  ASSERT_GE(tail.size(), 7) << lines.join(u'\n').toStdString();
  EXPECT_EQ(tail.mid(1, 6), QStringList({
                                "USB event received: usbDeviceAdded",
                                "Number of USB event listeners: 2",
                                "Modified event data: {deviceId: 1-2-X, deviceType: camera, type: "
                                "deviceAdded, timestamp: 1700000000.123}",
                                "Calling USB event listener",
                                "Error in USB event listener: bad",
                                "Calling USB event listener",
                            }));
}

TEST_F(ChannelTest, IncomingCallsAreAnsweredWithNull) {
  struct Case {
    const char* method;
    EncodableValue argument;
    QStringList lines;
  };
  // Each case gives a method, its argument, and the exact trace lines expected for it; every call,
  // known or not, is answered with null.
  const Case cases[] = {
      {"deviceStatusChanged",
       EncodableMap{{"deviceId", "a"}, {"status", "connected"}},
       {"Method call received: deviceStatusChanged with arguments: {deviceId: a, status: "
        "connected}",
        "Device status event received", "Number of device status listeners: 0"}},
      {"somethingElse",
       EncodableValue(),
       {"Method call received: somethingElse with arguments: null",
        "Unknown method call: somethingElse"}},
      // A removal whose argument is not a map is passed on as it came.
      {"usbDeviceRemoved",
       EncodableValue(int32_t{3}),
       {"Method call received: usbDeviceRemoved with arguments: 3",
        "USB event received: usbDeviceRemoved", "Number of USB event listeners: 0",
        "Modified event data: 3"}},
  };
  for (const Case& c : cases) {
    // The trace is cleared for each case so its lines are compared exactly.
    m_trace.clear();
    const auto reply = sendEvent(c.method, c.argument);
    EXPECT_EQ(reply.kind, host::MethodReply::Kind::success) << c.method;
    EXPECT_TRUE(reply.value.IsNull()) << c.method;
    EXPECT_EQ(m_trace.lines(), c.lines) << c.method;
  }
}

// The listener count in the trace is the list's, not a constant.
TEST_F(ChannelTest, DeviceStatusEventsReachEveryListenerUnchanged) {
  QList<EncodableValue> seen;
  m_client->registerDeviceStatusListener([&](const EncodableValue& value) { seen << value; });
  m_client->registerDeviceStatusListener(
      [](const EncodableValue&) { throw std::runtime_error("bad"); });
  m_trace.clear();
  const EncodableValue status(EncodableMap{{"deviceId", "a"}, {"status", "connected"}});
  const auto reply = sendEvent("deviceStatusChanged", status);
  EXPECT_EQ(reply.kind, host::MethodReply::Kind::success);
  ASSERT_EQ(seen.size(), 1);
  EXPECT_EQ(seen[0], status);
  // Skipping the call line, the expected order calls both listeners, then reports the thrown
  // error.
  EXPECT_EQ(m_trace.lines().mid(1),
            QStringList({"Device status event received", "Number of device status listeners: 2",
                         "Calling device status listener", "Calling device status listener",
                         "Error in device status listener: bad"}));
}

// The first listener adds a listener during the walk; the plugin then gets an error, and no
// listener that increments later is ever called.
TEST_F(ChannelTest, ListenerAddedDuringWalkEndsTheWalk) {
  int later = 0;
  m_client->registerUsbEventListener([&](const EncodableValue&) {
    m_client->registerUsbEventListener([&](const EncodableValue&) { ++later; });
  });
  m_client->registerUsbEventListener([&](const EncodableValue&) { ++later; });
  const auto reply = sendEvent("usbDeviceRemoved", EncodableMap{{"deviceId", "x"}});
  EXPECT_EQ(reply.kind, host::MethodReply::Kind::error);
  EXPECT_EQ(later, 0);
  // Two registered, plus the one added during the walk.
  EXPECT_EQ(m_client->usbEventListenerCount(), 3u);
}

TEST_F(ChannelTest, OutgoingCallsYieldAnswersAndRaiseChannelErrors) {
  g_answers["getInsertedUsbDevices"] = {
      host::MethodReply::Kind::success, EncodableList{EncodableMap{{"deviceId", "1-2"}}}, {}};
  g_answers["closeUsbDevice"] = {host::MethodReply::Kind::success, true, {}};
  const auto list = test::wait(m_client->getInsertedUsbDevices());
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->size(), 1u);
  EXPECT_EQ(test::wait(m_client->closeUsbDevice(QStringLiteral("1-2"))), std::optional(true));

  // A success with a null value yields an empty optional.
  g_answers["getInsertedUsbDevices"] = {host::MethodReply::Kind::success, EncodableValue(), {}};
  EXPECT_FALSE(test::wait(m_client->getInsertedUsbDevices()).has_value());

  g_answers["getInsertedUsbDevices"] = {
      host::MethodReply::Kind::error, {}, {"boom", "it broke", {}}};
  // An error reply is raised as PlatformError.
  EXPECT_THROW(test::wait(m_client->getInsertedUsbDevices()), PlatformError);
  g_answers.erase("closeUsbDevice");
  // With no answer, the plugin replies NotImplemented, which is raised as MissingPluginError.
  EXPECT_THROW(test::wait(m_client->closeUsbDevice(QStringLiteral("1-2"))), MissingPluginError);

  // A client with no messenger raises MissingPluginError too.
  MethodChannelOrvexCore unconnected(nullptr);
  EXPECT_THROW(test::wait(unconnected.getInsertedUsbDevices()), MissingPluginError);
}

}  // namespace
}  // namespace orvex
