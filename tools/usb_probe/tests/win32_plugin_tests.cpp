// The Windows plugin DLL executed: a Win32 test host (the usb_probe host on
// the thread's message loop) loads build/win64/orvex_core_plugin.dll from its
// own folder and checks registration and unloading, the enumeration through
// the real SetupAPI, the watcher's hidden window with its user32 timer, and
// that no exception ever leaves the plugin. Run under Wine by
// scripts/checks/win64-wine; prints one "ok"/"FAIL" line per case to standard
// error and exits non-zero on a failure. The plugin's console lines go to
// win32-plugin-tests\plugin-console.log beside the program.
//
// The watcher cases wait for the plugin's real 300 ms debounce: its timer is
// a user32 timer inside the DLL, which no test clock can reach.
// clang-format off
#include <windows.h>
#include <dbt.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "event_loop.h"
#include "host/client/method_channel.h"
#include "json_text.h"
#include "probe_host.h"

namespace {

using host::EncodableList;
using host::EncodableMap;
using host::EncodableValue;

constexpr const wchar_t* kWindowClass = L"OrvexCoreNotificationWindow";
constexpr UINT_PTR kDebounceTimerId = 1001;
constexpr const char* kEnumerating = "ProcessDeviceChange: enumerating devices...";

int g_failures = 0;
std::string g_work_dir;  // Windows path, ends without a separator
std::string g_console_log;

void Report(const std::string& name, const std::vector<std::string>& problems) {
  if (problems.empty()) {
    std::fprintf(stderr, "ok   %s\n", name.c_str());
  } else {
    ++g_failures;
    for (const std::string& problem : problems) {
      std::fprintf(stderr, "FAIL %s: %s\n", name.c_str(), problem.c_str());
    }
  }
  std::fflush(stderr);
}

std::string ProgramDirectory() {
  char path[MAX_PATH] = {};
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string text(path, length);
  return text.substr(0, text.find_last_of("\\/"));
}

bool WriteFile(const std::string& path, const std::string& text) {
  // Written beside and renamed into place: the plugin never reads half a file.
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return false;
  }
  return MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

// The plugin's console lines written since `from` (a byte offset).
std::vector<std::string> ConsoleLines(std::size_t from = 0) {
  std::fflush(stdout);
  std::ifstream in(g_console_log, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> lines;
  std::istringstream stream(from < text.size() ? text.substr(from) : std::string());
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::size_t ConsoleSize() {
  std::fflush(stdout);
  std::ifstream in(g_console_log, std::ios::binary | std::ios::ate);
  return in ? static_cast<std::size_t>(in.tellg()) : 0;
}

std::size_t Count(const std::vector<std::string>& lines, const std::string& line) {
  std::size_t n = 0;
  for (const std::string& l : lines) n += l == line ? 1 : 0;
  return n;
}

void SetSimulation(const std::string& path) {
  // The plugin reads the variable through the C runtime it shares with us.
  _putenv_s("ORVEX_SIMULATION", path.c_str());
}

std::string Device(const std::string& serial, const std::string& name) {
  return R"({"instance_id": "USB\\VID_0001&PID_0002\\)" + serial +
         R"(", "hardware_id": "USB\\VID_0001&PID_0002&REV_0001", "compatible_id": "USB\\Class_03&SubClass_01&Prot_01", "friendly_name": ")" +
         name + R"(", "capabilities": 4})";
}

std::string Fixture(uint64_t tick_ms, const std::string& devices) {
  return R"({"tick_ms": )" + std::to_string(tick_ms) + R"(, "usb_devices": [)" + devices + "]}";
}

// A composite camera whose token comes from its video child, and a keyboard.
const char* const kCameraFixture = R"({"tick_ms": 5000, "usb_devices": [
  { "instance_id": "USB\\VID_046D&PID_0825\\5&2F3A1B&0&2",
    "hardware_id": "USB\\VID_046D&PID_0825&REV_0012",
    "compatible_id": "USB\\DevClass_EF&SubClass_02&Prot_01",
    "device_desc": "USB Composite Device", "location": "Port_#0002.Hub_#0001", "capabilities": 4,
    "children": [ { "instance_id": "USB\\VID_046D&PID_0825&MI_00\\6&1A2B&0&0000" } ] },
  { "instance_id": "USB\\VID_0001&PID_0002\\K", "hardware_id": "USB\\VID_0001&PID_0002&REV_0001",
    "friendly_name": "USB Keyboard", "capabilities": 4 } ],
  "video_cameras": [ { "instance_id": "USB\\VID_046D&PID_0825&MI_00\\6&1A2B&0&0000",
                       "friendly_name": "HD Webcam C270" } ] })";

struct Reply {
  bool arrived = false;
  std::string kind;
  EncodableValue value;
};

struct Event {
  std::string method;
  EncodableValue arguments;
};

// The plugin in a fresh host, with the application end of its channel.
class Session {
 public:
  Session() : loop_(usb_probe::CreateEventLoop()) {
    loop_->on_escaped_exception = [this](const char* where) {
      escaped.push_back(std::string("exception out of a ") + where);
    };
    host_ = std::make_unique<usb_probe::ProbeHost>(*loop_);
    host_->trace = [this](const std::string& line) { traces.push_back(line); };
  }
  ~Session() {
    channel_.reset();
    host_.reset();
  }

  bool Load() {
    if (auto error =
            host_->LoadPlugin("orvex_core_plugin", "OrvexCorePluginRegisterWithRegistrar")) {
      load_error = *error;
      return false;
    }
    channel_ = std::make_unique<host::MethodChannel>(host_->messenger(), "orvex_core");
    channel_->SetMethodCallHandler([this](const host::MethodCall& call, auto result) {
      events.push_back(Event{call.method, call.arguments});
      result->Success();
    });
    return true;
  }

  std::shared_ptr<Reply> Send(const std::string& method, EncodableValue arguments = {}) {
    auto reply = std::make_shared<Reply>();
    auto done = [reply](std::string kind, EncodableValue value) {
      reply->arrived = true;
      reply->kind = std::move(kind);
      reply->value = std::move(value);
    };
    channel_->InvokeMethod(method, std::move(arguments),
                           std::make_unique<host::MethodResultFunctions>(
                               [done](const EncodableValue& v) { done("success", v); },
                               [done](const std::string& code, const std::string&,
                                      const EncodableValue&) { done("error:" + code, {}); },
                               [done] { done("notImplemented", {}); }));
    return reply;
  }

  Reply Call(const std::string& method, EncodableValue arguments = {}) {
    std::shared_ptr<Reply> reply = Send(method, std::move(arguments));
    loop_->RunUntil([&] { return reply->arrived; }, 5000);
    return *reply;
  }

  // Runs the message loop until what is queued now (window messages and
  // tasks) has been handled.
  void Settle() {
    bool reached = false;
    loop_->Post([&] { reached = true; });
    loop_->RunUntil([&] { return reached; }, 3000);
    Pump(1);
  }

  // Runs the message loop for `ms` milliseconds.
  void Pump(uint32_t ms) {
    loop_->RunUntil([] { return false; }, ms);
  }
  bool PumpUntil(const std::function<bool()>& done, uint32_t timeout_ms) {
    return loop_->RunUntil(done, timeout_ms);
  }

  usb_probe::ProbeHost& host() { return *host_; }

  std::string load_error;
  std::vector<Event> events;
  std::vector<std::string> traces;
  std::vector<std::string> escaped;

 private:
  std::unique_ptr<usb_probe::EventLoop> loop_;
  std::unique_ptr<usb_probe::ProbeHost> host_;
  std::unique_ptr<host::MethodChannel> channel_;
};

std::string IdOf(const EncodableValue& record) {
  const auto* map = record.get_if<EncodableMap>();
  const auto* id = map ? host::GetIf<std::string>(*map, "deviceId") : nullptr;
  return id ? *id : std::string("<no id>");
}

void ExpectNoEscapes(Session& session, std::vector<std::string>& problems) {
  for (const std::string& e : session.escaped) problems.push_back(e);
  if (session.host().escaped_exceptions() > 0) {
    problems.push_back(std::to_string(session.host().escaped_exceptions()) +
                       " exception(s) left the plugin");
  }
}

// ---------------------------------------------------------------------------

void RegistrationEnumerationAndCleanUnload() {
  std::vector<std::string> problems;
  SetSimulation("");
  for (int round = 1; round <= 2; ++round) {
    const std::string at = " (load " + std::to_string(round) + ")";
    const std::size_t mark = ConsoleSize();
    Session session;
    if (!session.Load()) {
      problems.push_back("load failed" + at + ": " + session.load_error);
      break;
    }
    if (session.host().registrar().plugin_api_version != ORVEX_HOST_API_VERSION) {
      problems.push_back("the plugin wrote no matching API version" + at);
    }
    if (!session.host().has_destruction_callback()) {
      problems.push_back("no destruction callback registered" + at);
    }
    HWND window = FindWindowW(kWindowClass, nullptr);
    if (!window) problems.push_back("no hidden notification window" + at);
    std::vector<std::string> lines = ConsoleLines(mark);
    if (Count(lines, "Successfully registered for USB device notifications") != 1) {
      problems.push_back("the start lines were not written" + at);
    }

    // Wine's SetupAPI lists no USB device here.
    Reply reply = session.Call("getInsertedUsbDevices");
    if (!reply.arrived || reply.kind != "success" ||
        reply.value != EncodableValue(EncodableList{})) {
      problems.push_back("getInsertedUsbDevices gave " + reply.kind + " " +
                         usb_probe::ToJson(reply.value) + " instead of an empty list" + at);
    }
    Reply unknown = session.Call("noSuchMethod");
    if (unknown.kind != "notImplemented") problems.push_back("noSuchMethod gave " + unknown.kind);

    if (!session.host().Unload()) {
      problems.push_back("the destruction callback or FreeLibrary failed" + at);
    }
    if (FindWindowW(kWindowClass, nullptr))
      problems.push_back("the window outlived the plugin" + at);
    WNDCLASSEXW info{};
    info.cbSize = sizeof info;
    if (GetClassInfoExW(GetModuleHandleW(nullptr), kWindowClass, &info)) {
      problems.push_back("the window class stayed registered after unloading" + at);
    }
    if (GetModuleHandleW(L"orvex_core_plugin.dll"))
      problems.push_back("the DLL stayed loaded" + at);
    ExpectNoEscapes(session, problems);
  }
  Report("registration, empty SetupAPI list and clean unload (twice)", problems);
}

// A rewrite of the fixture followed by WM_DEVICECHANGE: after the debounce,
// one enumeration, the addition before the removal, the removal carrying the
// record as known. Then a burst of messages: one enumeration.
void WatcherDebouncesAndOrdersEvents() {
  std::vector<std::string> problems;
  const std::string fixture = g_work_dir + "\\watcher.json";
  WriteFile(fixture, Fixture(1000, Device("A", "USB Keyboard") + "," + Device("B", "USB Mouse")));
  SetSimulation(fixture);
  Session session;
  if (!session.Load()) {
    Report("watcher", {"load failed: " + session.load_error});
    return;
  }
  Reply initial = session.Call("getInsertedUsbDevices");
  const auto* known = initial.value.get_if<EncodableList>();
  if (!known || known->size() != 2) {
    Report("watcher",
           {"the fixture's two devices were not listed: " + usb_probe::ToJson(initial.value)});
    return;
  }
  HWND window = FindWindowW(kWindowClass, nullptr);

  // C plugged in, A pulled out.
  WriteFile(fixture, Fixture(2000, Device("B", "USB Mouse") + "," + Device("C", "USB Keyboard")));
  std::size_t mark = ConsoleSize();
  DEV_BROADCAST_DEVICEINTERFACE_W header{};
  header.dbcc_size = sizeof header;
  header.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  // A system message carrying a pointer can only be sent, as Windows does it.
  SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&header));
  // Timers never fire early: nothing may run within the first 200 ms.
  session.Pump(200);
  if (!session.events.empty() || Count(ConsoleLines(mark), kEnumerating) != 0) {
    problems.push_back("the enumeration ran before the debounce delay");
  }
  session.PumpUntil([&] { return session.events.size() >= 2; }, 5000);
  session.Pump(100);
  std::vector<std::string> got;
  for (const Event& e : session.events) got.push_back(e.method + " " + IdOf(e.arguments));
  const std::vector<std::string> expected = {"usbDeviceAdded 1-2-USB_VID_0001&PID_0002_C",
                                             "usbDeviceRemoved 1-2-USB_VID_0001&PID_0002_A"};
  if (got != expected) {
    std::string text;
    for (const std::string& g : got) text += "[" + g + "] ";
    problems.push_back("events after the rewrite: " + text);
  } else if (session.events[1].arguments != (*known)[0]) {
    problems.push_back("the removal did not carry the record as known: " +
                       usb_probe::ToJson(session.events[1].arguments));
  }
  if (Count(ConsoleLines(mark), kEnumerating) != 1) {
    problems.push_back("expected one enumeration after one message");
  }

  // A burst of qualifying messages, well inside 300 ms of each other, with
  // messages that must not arm the timer in between.
  session.events.clear();
  WriteFile(fixture, Fixture(3000, Device("C", "USB Keyboard")));
  mark = ConsoleSize();
  DEV_BROADCAST_HDR port{};
  port.dbch_size = sizeof port;
  port.dbch_devicetype = DBT_DEVTYP_PORT;
  const ULONGLONG burst_start = GetTickCount64();
  for (int i = 0; i < 10; ++i) {
    if (i % 2 == 0) {
      PostMessageW(window, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
    } else {
      SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE,
                   reinterpret_cast<LPARAM>(&header));
    }
    SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&port));
    session.Pump(10);
  }
  const ULONGLONG burst_ms = GetTickCount64() - burst_start;
  session.PumpUntil([&] { return !session.events.empty(); }, 5000);
  session.Pump(700);  // long enough for a second run to show
  std::vector<std::string> lines = ConsoleLines(mark);
  if (burst_ms < 250) {
    if (Count(lines, kEnumerating) != 1) {
      problems.push_back("a burst gave " + std::to_string(Count(lines, kEnumerating)) +
                         " enumerations instead of one");
    }
  } else {
    std::fprintf(stderr, "note: the burst took %llu ms on this loaded machine; not counted\n",
                 static_cast<unsigned long long>(burst_ms));
  }
  // Ten qualifying messages, and maybe one more from the fixture watch.
  const std::size_t restarts = Count(lines, "Device change timer (re)set");
  if (restarts != 10 && restarts != 11) {
    problems.push_back("expected 10 timer restarts, got " + std::to_string(restarts));
  }
  if (Count(lines, "HandleDeviceChange called, wParam=32768") != 10) {
    problems.push_back("the port arrivals were not all logged");
  }
  if (session.events.size() != 1 || session.events[0].method != "usbDeviceRemoved" ||
      IdOf(session.events[0].arguments) != "1-2-USB_VID_0001&PID_0002_B") {
    problems.push_back("the burst's events were wrong");
  }
  ExpectNoEscapes(session, problems);
  Report("watcher: debounce, one enumeration per burst, additions before removals", problems);
}

// In the simulation a rewrite of the fixture file alone is a device change,
// as on Linux.
void SimulationWatchesTheFixtureFile() {
  std::vector<std::string> problems;
  const std::string fixture = g_work_dir + "\\file-watch.json";
  WriteFile(fixture, Fixture(1000, Device("A", "USB Keyboard")));
  SetSimulation(fixture);
  Session session;
  if (!session.Load()) {
    Report("fixture file watch", {"load failed: " + session.load_error});
    return;
  }
  session.Call("getInsertedUsbDevices");
  const std::size_t mark = ConsoleSize();
  WriteFile(fixture, Fixture(2000, Device("A", "USB Keyboard") + "," + Device("B", "USB Mouse")));
  session.PumpUntil([&] { return !session.events.empty(); }, 5000);
  if (session.events.size() != 1 || session.events[0].method != "usbDeviceAdded" ||
      IdOf(session.events[0].arguments) != "1-2-USB_VID_0001&PID_0002_B") {
    problems.push_back("the rewrite did not give one usbDeviceAdded for B");
  }
  if (Count(ConsoleLines(mark), "HandleDeviceChange called, wParam=7") != 1) {
    problems.push_back("the rewrite did not arrive as one DBT_DEVNODES_CHANGED");
  }
  // Deleted: every device is gone.
  session.events.clear();
  DeleteFileA(fixture.c_str());
  session.PumpUntil([&] { return session.events.size() >= 2; }, 5000);
  if (session.events.size() != 2 || session.events[0].method != "usbDeviceRemoved") {
    problems.push_back("deleting the fixture did not remove both devices");
  }
  ExpectNoEscapes(session, problems);
  Report("simulation: a fixture rewrite alone is a device change", problems);
}

// ---------------------------------------------------------------------------
// Allocation failure injected into the DLL: its imported malloc is replaced
// by one that fails on the n-th call (once, or from then on until the round
// ends), which makes operator new throw std::bad_alloc there, in handlers and
// in their catch blocks alike. For every n until a round runs clean, each
// entry into the plugin must keep its exceptions inside and every call must
// get an answer.

using MallocFunction = void* (*)(size_t);
MallocFunction g_real_malloc = nullptr;
long g_allocations_until_failure = -1;  // -1: never fail
bool g_keep_failing = false;
bool g_failure_injected = false;

void* FailingMalloc(size_t size) {
  if (g_allocations_until_failure >= 0 && g_allocations_until_failure-- == 0) {
    g_failure_injected = true;
    if (g_keep_failing) g_allocations_until_failure = 0;
    return nullptr;
  }
  return g_real_malloc(size);
}

// Points the DLL's import of msvcrt's malloc at FailingMalloc.
bool HookMalloc(HMODULE module) {
  auto* base = reinterpret_cast<BYTE*>(module);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (dir.VirtualAddress == 0) return false;
  for (auto* desc = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
       desc->Name != 0; ++desc) {
    if (_stricmp(reinterpret_cast<const char*>(base + desc->Name), "msvcrt.dll") != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + desc->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + desc->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* by_name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), "malloc") != 0) continue;
      DWORD old = 0;
      VirtualProtect(&slots->u1.Function, sizeof(void*), PAGE_READWRITE, &old);
      g_real_malloc = reinterpret_cast<MallocFunction>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(&FailingMalloc);
      VirtualProtect(&slots->u1.Function, sizeof(void*), old, &old);
      return true;
    }
  }
  return false;
}

void NoExceptionCrossesIntoTheHost() {
  std::vector<std::string> problems;
  const std::string fixture = g_work_dir + "\\failures.json";
  WriteFile(fixture, kCameraFixture);
  SetSimulation(fixture);
  Session session;
  if (!session.Load()) {
    Report("exceptions", {"load failed: " + session.load_error});
    return;
  }
  if (!HookMalloc(GetModuleHandleW(L"orvex_core_plugin.dll"))) {
    Report("exceptions", {"the DLL imports no malloc from msvcrt.dll to fail"});
    return;
  }
  HWND window = FindWindowW(kWindowClass, nullptr);
  struct Entry {
    const char* name;
    std::function<std::shared_ptr<Reply>()> run;  // null reply: nothing to answer
  };
  const std::vector<Entry> entries = {
      {"getInsertedUsbDevices", [&] { return session.Send("getInsertedUsbDevices"); }},
      {"openUsbDevice",
       [&] {
         return session.Send("openUsbDevice", EncodableMap{{"deviceId", "1-2-X"}});
       }},
      {"writeToDevice",
       [&] {
         return session.Send("writeToDevice",
                             EncodableMap{{"deviceId", "x"}, {"data", EncodableList{int32_t{1}}}});
       }},
      {"watcher run",
       [&] {
         // The timer's message itself: the run that follows a debounce.
         PostMessageW(window, WM_TIMER, kDebounceTimerId, 0);
         return std::shared_ptr<Reply>();
       }},
      {"device-change message",
       [&] {
         SendMessageW(window, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
         return std::shared_ptr<Reply>();
       }},
  };
  int rounds = 0;
  for (bool keep_failing : {false, true}) {
    g_keep_failing = keep_failing;
    for (const Entry& entry : entries) {
      for (long n = 0; n < 100000; ++n) {
        // Alternate the known list so watcher runs send events too.
        session.Call("getInsertedUsbDevices", {});
        WriteFile(fixture, n % 2 ? Fixture(7000, Device("Z", "USB Keyboard")) : kCameraFixture);
        const int escaped_before = session.host().escaped_exceptions();
        g_failure_injected = false;
        g_allocations_until_failure = n;
        std::shared_ptr<Reply> reply = entry.run();
        if (reply) session.PumpUntil([&] { return reply->arrived; }, 3000);
        session.Settle();
        g_allocations_until_failure = -1;
        session.Settle();
        ++rounds;
        const std::string at = std::string(entry.name) +
                               (keep_failing ? ", every allocation from " : ", allocation ") +
                               std::to_string(n);
        if (reply && !reply->arrived) problems.push_back(at + ": the call was never answered");
        if (!session.escaped.empty() || session.host().escaped_exceptions() > escaped_before) {
          std::string where;
          for (const std::string& e : session.escaped) where += " [" + e + "]";
          for (const std::string& t : session.traces) where += " [" + t + "]";
          problems.push_back(at + ": an exception left the plugin:" + where);
          session.escaped.clear();
          session.traces.clear();
          break;
        }
        if (!g_failure_injected) break;  // the entry ran without reaching allocation n
      }
    }
  }
  session.host().Unload();
  if (problems.size() > 12) problems.resize(12);
  Report("no exception crosses into the host (" + std::to_string(rounds) +
             " rounds of injected allocation failure)",
         problems);
}

}  // namespace

int main() {
  g_work_dir = ProgramDirectory() + "\\win32-plugin-tests";
  CreateDirectoryA(g_work_dir.c_str(), nullptr);
  g_console_log = g_work_dir + "\\plugin-console.log";
  // The plugin writes through the C runtime we share: its lines land here.
  if (!std::freopen(g_console_log.c_str(), "wb", stdout)) {
    std::fprintf(stderr, "cannot write %s\n", g_console_log.c_str());
    return 2;
  }
  RegistrationEnumerationAndCleanUnload();
  WatcherDebouncesAndOrdersEvents();
  SimulationWatchesTheFixtureFile();
  NoExceptionCrossesIntoTheHost();
  std::fprintf(stderr, "%s\n", g_failures == 0 ? "all passed" : "FAILED");
  return g_failures == 0 ? 0 : 1;
}
