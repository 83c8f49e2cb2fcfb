/*
 * Implements the test doubles the plugin tests are built from. FakeRunLoop keeps timers on a clock
 * that moves only inside Advance, and checks watched descriptors only inside PollFds.
 * ScriptedWindow opens a pipe so the run loop has a descriptor to watch, while its messages arrive
 * through Deliver. PluginHarness wires these together: the fixture backend reads fixture_text
 * afresh on each enumeration, the window is handed to the plugin, and with a channel the plugin's
 * events go to RecordingMessenger. ConsoleCapture owns the console sink for its lifetime, and
 * RecordingResult and Describe turn replies and values into things a test can compare.
 */
#include "test_support.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "console.h"

namespace orvex_core::testing {

uint64_t FakeRunLoop::WatchFd(int fd, std::function<void()> callback) {
  // Timers and watches draw from one counter, so an id never names both kinds. It starts at 1, so
  // 0 is never issued.
  uint64_t id = next_id_++;
  fds_[id] = {fd, std::move(callback)};
  return id;
}

void FakeRunLoop::UnwatchFd(uint64_t watch_id) {
  // Erasing by key makes an unknown or already removed id a no-op.
  fds_.erase(watch_id);
}

uint64_t FakeRunLoop::StartTimer(uint32_t delay_ms, std::function<void()> callback) {
  uint64_t id = next_id_++;
  // The deadline is relative to the fake clock. A delay of 0 is due at the next Advance, even
  // Advance(0), because the due test is deadline <= target.
  timers_[id] = Timer{now_ms_ + delay_ms, std::move(callback)};
  return id;
}

void FakeRunLoop::CancelTimer(uint64_t timer_id) {
  timers_.erase(timer_id);
}

// Fires due timers one at a time, re-scanning after each callback. A timer that a callback starts
// with a deadline inside the window also fires in the same call. Example: a 300 ms timer started
// at 0 does not fire on Advance(299) (target 299); it fires on a following Advance(1), at 300.
void FakeRunLoop::Advance(uint64_t ms) {
  const uint64_t target = now_ms_ + ms;
  while (true) {
    auto due = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      // The strict < makes ties go to the first entry in map order, which is the lowest id.
      if (it->second.deadline_ms <= target &&
          (due == timers_.end() || it->second.deadline_ms < due->second.deadline_ms)) {
        due = it;
      }
    }
    if (due == timers_.end()) break;
    // The clock is set to the deadline before the callback runs. Time the callback reads, and
    // timers it starts, are then measured from its own firing time rather than from the target.
    now_ms_ = due->second.deadline_ms;
    // The callback is moved out and its entry erased before it runs. It can then cancel or start
    // timers, including under its own id, without touching a live map entry.
    std::function<void()> callback = std::move(due->second.callback);
    timers_.erase(due);
    callback();
  }
  // With no more due timers, the clock lands on the target even if nothing fired.
  now_ms_ = target;
}

// Snapshots descriptors and ids first, because a callback may watch or unwatch while the loop
// runs.
bool FakeRunLoop::PollFds(int timeout_ms) {
  std::vector<pollfd> polled;
  std::vector<uint64_t> ids;
  for (const auto& [id, entry] : fds_) {
    polled.push_back(pollfd{entry.first, POLLIN, 0});
    ids.push_back(id);
  }
  // With nothing watched this returns at once without waiting. A caller looping on it then spins
  // without sleeping.
  if (polled.empty()) return false;
  // A timeout (0) or a poll error (-1) both report that nothing ran.
  if (poll(polled.data(), polled.size(), timeout_ms) <= 0) return false;
  bool ran = false;
  for (std::size_t i = 0; i < polled.size(); ++i) {
    if ((polled[i].revents & POLLIN) == 0) continue;
    // The watch may have been removed by an earlier callback in this pass, so it is looked up
    // again by id.
    auto it = fds_.find(ids[i]);
    if (it == fds_.end()) continue;
    // A copy, not a reference, so the callback survives if it unwatches its own entry.
    std::function<void()> callback = it->second.second;
    callback();
    ran = true;
  }
  return ran;
}

ScriptedWindow::~ScriptedWindow() {
  // StopWatching runs first, while the pipe descriptors are still open.
  StopWatching();
  CloseSource();
}

int ScriptedWindow::OpenSource(uint32_t* error) {
  if (pipe(fds_) != 0) {
    *error = static_cast<uint32_t>(errno);
    return -1;
  }
  // The read end is the watched source. Nothing writes to the pipe, so it never becomes readable
  // and ReadSource never has work.
  return fds_[0];
}

void ScriptedWindow::CloseSource() {
  for (int& fd : fds_) {
    if (fd >= 0) close(fd);
    // Reset to -1 so a second call, such as from the destructor, closes nothing twice.
    fd = -1;
  }
}

bool RecordingMessenger::Send(const std::string&, std::vector<uint8_t> message,
                              host::BinaryReplyHandler) {
  auto decoded = host::DecodeMethodCall(message);
  // Messages that fail to decode as a method call are dropped without a record.
  if (decoded.ok()) calls.push_back(SentCall{decoded.value->method, decoded.value->arguments});
  return true;
}

ConsoleCapture::ConsoleCapture() {
  // The sink captures this, which is why ConsoleCapture cannot be copied.
  SetConsoleSinkForTesting([this](std::string_view line) {
    lines.emplace_back(line);
    // on_line gets the stored copy, after it is appended, so Count and lines already include it.
    if (on_line) on_line(lines.back());
  });
}

ConsoleCapture::~ConsoleCapture() {
  // An empty function replaces the sink, so output after this point is no longer captured.
  SetConsoleSinkForTesting({});
}

std::size_t ConsoleCapture::Count(const std::string& line) const {
  std::size_t count = 0;
  // Counts exact whole-line matches only; substrings do not count.
  for (const std::string& l : lines) count += l == line ? 1 : 0;
  return count;
}

std::unique_ptr<host::MethodResult> RecordingResult(ReplyRecord& record) {
  // Each handler writes through a reference to record, so record must outlive the returned result.
  return std::make_unique<host::MethodResultFunctions>(
      [&record](const host::EncodableValue& value) {
        record = {"success", value};
      },
      [&record](const std::string& code, const std::string&, const host::EncodableValue&) {
        // The kind carries the error code, e.g. code "bad" gives "error:bad". The message and
        // details are discarded.
        record = {"error:" + code, {}};
      },
      [&record] {
        record = {"notImplemented", {}};
      });
}

void HarvestFixture(const std::string& text) {
  const char* dir = std::getenv("ORVEX_FIXTURE_HARVEST_DIR");
  // Harvesting is off when the variable is unset or empty.
  if (!dir || !*dir) return;
  // FNV-1a names the file, so each text is written once however often it is read.
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  char name[32];
  // 16 hex digits plus ".json" is 21 characters, which fits in 32 with the terminator.
  std::snprintf(name, sizeof name, "%016llx.json", static_cast<unsigned long long>(hash));
  const std::string path = std::string(dir) + "/" + name;
  // An existing file for this hash is left alone, so repeated reads write nothing.
  if (std::ifstream(path).good()) return;
  std::ofstream(path, std::ios::binary) << text;
}

PluginHarness::PluginHarness(std::string text, bool with_channel) : fixture_text(std::move(text)) {
  PlatformBackends backends;
  // The lambda reads fixture_text at each enumeration, so a test that replaces fixture_text
  // changes what the next enumeration sees.
  backends.devices = std::make_unique<FixtureDeviceInstallApi>([this]() {
    HarvestFixture(fixture_text);
    return FixtureDeviceInstallApi::Text{fixture_text, {}};
  });
  auto scripted = std::make_unique<ScriptedWindow>(&run_loop);
  // The raw pointer is taken before ownership moves into backends and then to the plugin.
  window = scripted.get();
  backends.windows = std::move(scripted);
  if (with_channel) {
    // Only this path gives the plugin the recording messenger, so only here can events be sent.
    plugin = OrvexCorePlugin::Create(&messenger, std::move(backends));
  } else {
    plugin = std::make_unique<OrvexCorePlugin>(std::move(backends));
  }
}

PluginHarness::~PluginHarness() {
  // The plugin is destroyed first, while the run loop, messenger and console it used are still
  // alive.
  plugin.reset();
}

ReplyRecord PluginHarness::Call(const std::string& method, host::EncodableValue arguments) {
  ReplyRecord record;
  // The record is returned right after HandleMethodCall returns. Only a reply given during the
  // call is captured; otherwise kind stays empty.
  plugin->HandleMethodCall(host::MethodCall{method, std::move(arguments)}, RecordingResult(record));
  return record;
}

void PluginHarness::Message(uint64_t wparam, std::optional<uint32_t> header) {
  // The optional header is passed through unchanged; nullopt models a message with no header.
  window->Deliver(WindowMessage{kWmDeviceChange, wparam, header});
}

host::EncodableMap Record(
    std::initializer_list<std::pair<const char*, host::EncodableValue>> entries) {
  host::EncodableMap map;
  // insert_or_assign means a repeated key keeps its last value.
  for (const auto& [key, value] : entries) map.insert_or_assign(key, value);
  return map;
}

std::string Describe(const host::EncodableValue& value) {
  std::ostringstream out;
  if (value.IsNull()) {
    out << "null";
  } else if (const auto* b = value.get_if<bool>()) {
    out << (*b ? "true" : "false");
  } else if (const auto* i = value.get_if<int32_t>()) {
    out << *i;
  } else if (const auto* l = value.get_if<int64_t>()) {
    // The L suffix tells an int64 apart from an int32 of the same value.
    out << *l << "L";
  } else if (const auto* d = value.get_if<double>()) {
    out << *d;
  } else if (const auto* s = value.get_if<std::string>()) {
    // Strings are quoted but not escaped.
    out << '"' << *s << '"';
  } else if (const auto* list = value.get_if<host::EncodableList>()) {
    out << '[';
    for (std::size_t n = 0; n < list->size(); ++n) out << (n ? ", " : "") << Describe((*list)[n]);
    out << ']';
  } else if (const auto* map = value.get_if<host::EncodableMap>()) {
    out << '{';
    bool first = true;
    for (const auto& [k, v] : *map) {
      // Keys go through Describe too, so string keys print quoted.
      out << (first ? "" : ", ") << Describe(k) << ": " << Describe(v);
      first = false;
    }
    out << '}';
  } else {
    // Every remaining kind of value prints as this fixed text.
    out << "<typed list>";
  }
  return out.str();
}

}  // namespace orvex_core::testing
