/*
 * Runs a real plugin inside HostRuntime to test the host. The fixture loads the plugin from
 * HOST_TEST_PLUGIN_DIR and opens the application's end of the "test" channel. The tests then call
 * plugin methods and check the kind of each reply, that replies arrive later rather than inline,
 * that a throwing handler is traced, and that plugin-to-application events are buffered and kept
 * in order. Separate tests cover loader errors, the API version check, the bound on a channel's
 * buffer, and channels that no plugin serves. Every test shares one QCoreApplication, and the
 * QTRY/qWaitFor waits spin its event loop until the reply arrives.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include "host/client/method_channel.h"
#include "host/runtime/host_runtime.h"

using host::EncodableValue;

namespace {

// QCoreApplication keeps a reference to argc and the argv array, so both live at namespace scope
// for the whole run.
int argc = 1;
char arg0[] = "host_tests";
char* argv[] = {arg0, nullptr};

// A function-local static, so the first caller creates the single application and all tests share
// it; the tests without a fixture call it themselves.
QCoreApplication& App() {
  static QCoreApplication app(argc, argv);
  return app;
}

// An empty kind means no reply yet; tests poll until it becomes non-empty.
struct Reply {
  std::string kind;
  EncodableValue value;
};

// The lambdas capture log and reply by reference, so both must outlive the reply. Each outcome
// appends "reply" to the log so its order relative to events can be checked. An error keeps only
// its code, as in "error:bad_input".
std::unique_ptr<host::MethodResult> Recorder(std::vector<std::string>& log, Reply& reply) {
  return std::make_unique<host::MethodResultFunctions>(
      [&](const EncodableValue& v) {
        log.push_back("reply");
        reply = {"success", v};
      },
      [&](const std::string& code, const std::string&, const EncodableValue&) {
        log.push_back("reply");
        reply = {"error:" + code, {}};
      },
      [&] {
        log.push_back("reply");
        reply = {"notImplemented", {}};
      });
}

class RuntimeTest : public ::testing::Test {
 protected:
  // Loading the plugin runs its registration, which already sends "early" before any application
  // handler exists; the channel name must match the plugin's "test".
  void SetUp() override {
    App();
    runtime_ = std::make_unique<host::HostRuntime>();
    auto error = runtime_->loadPlugin("host_test_plugin", "HostTestPluginRegisterWithRegistrar",
                                      {HOST_TEST_PLUGIN_DIR});
    ASSERT_FALSE(error.has_value()) << error->toStdString();
    channel_ = std::make_unique<host::MethodChannel>(runtime_->messenger(), "test");
  }
  void TearDown() override {
    // The channel is built on the runtime's messenger, so it goes before the runtime.
    channel_.reset();
    runtime_.reset();
  }

  // Logs each plugin call as method and int argument, such as "event:2"; the arguments must hold
  // an int32_t.
  void ListenForEvents() {
    channel_->SetMethodCallHandler([this](const host::MethodCall& call, auto result) {
      log_.push_back(call.method + ":" + std::to_string(call.arguments.get<int32_t>()));
      result->Success();
    });
  }

  std::unique_ptr<host::HostRuntime> runtime_;
  std::unique_ptr<host::MethodChannel> channel_;
  std::vector<std::string> log_;
};

}  // namespace

TEST_F(RuntimeTest, AnswersSuccessErrorAndNotImplemented) {
  struct Case {
    const char* method;
    std::string kind;
  };
  // The plugin never answers "silent" itself, so the expected kind comes from the result answering
  // on its own.
  const Case cases[] = {{"echo", "success"},
                        {"fail", "error:bad_input"},
                        {"unknown", "notImplemented"},
                        {"silent", "notImplemented"}};
  for (const auto& c : cases) {
    Reply reply;
    channel_->InvokeMethod(c.method, EncodableValue("payload"), Recorder(log_, reply));
    // Checked right after InvokeMethod, before any event processing, so an inline reply would show
    // here.
    EXPECT_TRUE(reply.kind.empty()) << "replies are delivered later, never inline";
    // Spins the event loop until a reply lands or the wait times out.
    QTRY_VERIFY(!reply.kind.empty());
    EXPECT_EQ(reply.kind, c.kind) << c.method;
    if (c.kind == "success") {
      EXPECT_EQ(reply.value, EncodableValue("payload"));
    }
  }
}

// A handler that throws is answered "not implemented" (the caller never
// waits forever), and what it threw is traced, not swallowed.
TEST_F(RuntimeTest, AThrowingHandlerIsAnsweredAndWhatItThrewIsTraced) {
  Reply reply;
  testing::internal::CaptureStdout();
  channel_->InvokeMethod("throw", EncodableValue("payload"), Recorder(log_, reply));
  // qWaitFor instead of QTRY, so the stdout capture ends before an assertion can leave the test
  // early.
  const bool answered = QTest::qWaitFor([&] { return !reply.kind.empty(); });
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(answered);
  EXPECT_EQ(reply.kind, "notImplemented");
  EXPECT_NE(out.find("Message handler failed: the handler broke"), std::string::npos) << out;
}

TEST_F(RuntimeTest, BuffersEventsUntilTheHandlerIsSetAndKeepsOrder) {
  // The plugin sent "early" at registration, before any handler existed.
  QCoreApplication::processEvents();
  EXPECT_TRUE(log_.empty());
  ListenForEvents();
  Reply reply;
  channel_->InvokeMethod("emit", EncodableValue(), Recorder(log_, reply));
  // Four entries: the buffered "early" first, then the two events the plugin sent before
  // answering, then the reply.
  QTRY_COMPARE(log_.size(), 4u);
  EXPECT_EQ(log_, (std::vector<std::string>{"early:1", "event:1", "event:2", "reply"}));
  EXPECT_EQ(reply.value, EncodableValue("done"));
}

TEST_F(RuntimeTest, EventsSentAfterTheHandlerArriveInOrder) {
  ListenForEvents();
  // Setting the handler releases the buffered "early"; waiting for it keeps it out of the counts
  // below.
  QTRY_COMPARE(log_.size(), 1u);  // "early"
  // Each reply arrives after the loop: the recorders' targets must outlive it.
  Reply replies[3];
  for (Reply& reply : replies) {
    channel_->InvokeMethod("emit", EncodableValue(), Recorder(log_, reply));
  }
  // Ten is one "early" plus three calls of two events and a reply each; the calls do not
  // interleave.
  QTRY_COMPARE(log_.size(), 10u);
  EXPECT_EQ(log_, (std::vector<std::string>{"early:1", "event:1", "event:2", "reply", "event:1",
                                            "event:2", "reply", "event:1", "event:2", "reply"}));
}

TEST(PluginLoader, ReportsAMissingLibraryAndAMissingExport) {
  App();
  host::HostRuntime runtime;
  auto missing = runtime.loadPlugin("no_such_plugin", "X", {HOST_TEST_PLUGIN_DIR});
  ASSERT_TRUE(missing.has_value());
  EXPECT_TRUE(missing->contains("not found"));
  auto no_export = runtime.loadPlugin("host_test_plugin", "NoSuchExport", {HOST_TEST_PLUGIN_DIR});
  ASSERT_TRUE(no_export.has_value());
  EXPECT_TRUE(no_export->contains("has no export NoSuchExport"));
}

TEST(PluginLoader, RefusesAPluginBuiltForAnotherApiVersion) {
  App();
  host::HostRuntime runtime;
  // The registration function writes a different API version into the handle, and the runtime
  // refuses the plugin.
  auto error = runtime.registerPlugin(
      [](OrvexRegistrar* handle) { handle->plugin_api_version = ORVEX_HOST_API_VERSION + 1; },
      "future_plugin");
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(error->contains("built for host API version 2"));
}

TEST(HostRuntime, BoundsTheBufferOfAChannelWithoutHandler) {
  App();
  host::HostRuntime runtime;
  QStringList traces;
  runtime.setTraceFunction([&](const QString& line) { traces << line; });
  // Sending five messages past the per-channel bound on a channel nobody handles should trace one
  // drop for each of those five.
  for (std::size_t i = 0; i < host::HostRuntime::kMaxBufferedPerChannel + 5; ++i) {
    runtime.messenger()->Send("nobody", {0});
  }
  QTRY_COMPARE(traces.size(), 5);
  EXPECT_TRUE(traces.front().contains("Dropped a message on channel \"nobody\""));
}

TEST(HostRuntime, ACallOnAChannelNoPluginServesIsAnsweredAtOnce) {
  App();
  host::HostRuntime runtime;
  std::vector<int> replies;  // size of each reply, in arrival order
  const auto send = [&] {
    runtime.messenger()->Send("orvex_core", {1, 2, 3}, [&](std::span<const uint8_t> reply) {
      replies.push_back(static_cast<int>(reply.size()));
    });
  };
  // The plugin that could serve "orvex_core" may still register, so this call is held rather than
  // answered.
  send();  // buffered while the plugin may still come
  QCoreApplication::processEvents();
  EXPECT_TRUE(replies.empty());
  runtime.markChannelUnserved("orvex_core");
  send();
  // Two replies: marking the channel unserved answers the held call as well as the new one.
  QTRY_COMPARE(replies.size(), std::size_t{2});
  // Empty replies: a method channel reads them as "not implemented".
  EXPECT_EQ(replies, (std::vector<int>{0, 0}));
}
