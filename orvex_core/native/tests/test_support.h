// Shared pieces of the plugin tests: a run loop with a fake clock, a
// messenger that records what the plugin sends, a window whose messages the
// test delivers, console capture, and a plugin assembled from them over an
// in-memory fixture.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/client/binary_messenger.h"
#include "host/client/standard_codec.h"
#include "orvex_core_plugin.h"
#include "platform/fixture/fixture_device_install_api.h"
#include "platform/run_loop.h"
#include "platform/run_loop_window.h"

namespace orvex_core::testing {

// Timers run on a fake clock advanced by the test; descriptors are polled
// only when the test asks.
class FakeRunLoop final : public RunLoop {
 public:
  uint64_t WatchFd(int fd, std::function<void()> callback) override;
  void UnwatchFd(uint64_t watch_id) override;
  uint64_t StartTimer(uint32_t delay_ms, std::function<void()> callback) override;
  void CancelTimer(uint64_t timer_id) override;

  // Moves the clock forward, firing due timers in deadline order.
  void Advance(uint64_t ms);
  [[nodiscard]] uint64_t now_ms() const { return now_ms_; }
  [[nodiscard]] std::size_t pending_timers() const { return timers_.size(); }
  // Waits up to `timeout_ms` for a watched descriptor to become readable and
  // runs the callbacks of the readable ones; true when any ran.
  bool PollFds(int timeout_ms);

 private:
  struct Timer {
    uint64_t deadline_ms;
    std::function<void()> callback;
  };
  uint64_t now_ms_ = 0;
  uint64_t next_id_ = 1;
  std::map<uint64_t, Timer> timers_;
  std::map<uint64_t, std::pair<int, std::function<void()>>> fds_;
};

// A window whose messages come from the test (Deliver); its "source" is a
// pipe nobody writes to.
class ScriptedWindow final : public RunLoopWindow {
 public:
  explicit ScriptedWindow(RunLoop* run_loop) : RunLoopWindow(run_loop) {}
  ~ScriptedWindow() override;

 protected:
  int OpenSource(uint32_t* error) override;
  void ReadSource() override {}
  void CloseSource() override;

 private:
  int fds_[2] = {-1, -1};
};

struct SentCall {
  std::string method;
  host::EncodableValue arguments;
};

// Records every method call the plugin sends (its events).
class RecordingMessenger final : public host::BinaryMessenger {
 public:
  bool Send(const std::string& channel, std::vector<uint8_t> message,
            host::BinaryReplyHandler reply) override;
  void SetMessageHandler(const std::string&, host::BinaryMessageHandler) override {}

  std::vector<SentCall> calls;
};

// Takes the plugin's console lines for its lifetime.
class ConsoleCapture final {
 public:
  ConsoleCapture();
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  // Called with each line as it is written (e.g. to note the fake time).
  std::function<void(const std::string&)> on_line;
  std::vector<std::string> lines;
  [[nodiscard]] std::size_t Count(const std::string& line) const;
};

struct ReplyRecord {
  std::string kind;  // "success", "error" or "notImplemented"
  host::EncodableValue value;
};

// A result that stores its answer in `record`.
std::unique_ptr<host::MethodResult> RecordingResult(ReplyRecord& record);

// The plugin over a fixture text the test can replace, a scripted window on
// a fake clock, and a recording messenger.
class PluginHarness {
 public:
  explicit PluginHarness(std::string fixture_text, bool with_channel = true);
  ~PluginHarness();

  host::EncodableList Enumerate() { return plugin->EnumerateUsbDevices(); }
  ReplyRecord Call(const std::string& method, host::EncodableValue arguments = {});
  void Message(uint64_t wparam, std::optional<uint32_t> header = std::nullopt);

  std::string fixture_text;
  ConsoleCapture console;
  FakeRunLoop run_loop;
  RecordingMessenger messenger;
  ScriptedWindow* window = nullptr;  // owned by the plugin
  std::unique_ptr<OrvexCorePlugin> plugin;
};

// With ORVEX_FIXTURE_HARVEST_DIR set, writes each distinct fixture text a
// test feeds the plugin into that folder (one file per text), so the Windows
// build can be run on the same fixtures (scripts/checks/win64-wine).
void HarvestFixture(const std::string& text);

// A device record as the tests spell them.
host::EncodableMap Record(
    std::initializer_list<std::pair<const char*, host::EncodableValue>> entries);

std::string Describe(const host::EncodableValue& value);

}  // namespace orvex_core::testing
