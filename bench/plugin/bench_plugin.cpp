// ProcessDeviceChange over a fixture of 64 devices, half of them composite
// cameras that reach the VID/PID fallback search; and the wall time of
// usb_probe and lsusb as whole processes (BM_UsbProbeAgainstLsusb runs them in
// turns and reports their ratio).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "console.h"
#include "orvex_core_plugin.h"
#include "platform/fixture/fixture_device_install_api.h"

// EnvironmentWithout walks this null-terminated array to copy the current environment.
extern char** environ;

namespace {

using orvex_core::FixtureDeviceInstallApi;

// Formats `value` as at least four uppercase, zero-padded hex digits. For example, 0x046D gives
// "046D" and 0x1000 + 63 gives "103F". The 8-byte buffer fits four digits and the terminator with
// room to spare, and the largest value passed here is 0x203F.
std::string Hex4(int value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%04X", value);
  return buffer;
}

// 32 composite cameras (two models, so the fallback hands out tokens and
// skips assigned ones) whose children name no video function, 32 other
// devices; `tick_ms` stamps the records.
std::string Fixture64(uint64_t tick_ms) {
  std::string devices;
  std::string cameras;
  for (int i = 0; i < 64; ++i) {
    // Even indices are cameras, which makes 32 of the 64.
    const bool camera = i % 2 == 0;
    const std::string vid = Hex4(camera ? 0x046D : 0x1000 + i);
    // Cameras share VID 046D, and their PID alternates with (i / 2) % 2. So i = 0 gives 0825, i =
    // 2 gives 0826 and i = 4 gives 0825 again. Other devices get unique IDs, such as i = 1 giving
    // 1001/2001.
    const std::string pid = Hex4(camera ? 0x0825 + (i / 2) % 2 : 0x2000 + i);
    const std::string ids = "VID_" + vid + "&PID_" + pid;
    // Makes each instance ID unique. For example, i = 5 gives "5&1005&0&5".
    const std::string serial = "5&" + std::to_string(1000 + i) + "&0&" + std::to_string(i);
    // Puts a comma before every record except the first, which keeps the JSON array valid.
    if (!devices.empty()) devices += ",";
    // Inside these raw strings, `\\` is a JSON escape that decodes to one backslash. Each device
    // gets one child on interface MI_02, and cameras carry a null friendly_name.
    devices += R"({"instance_id": "USB\\)" + ids + R"(\\)" + serial + R"(",
      "hardware_id": "USB\\)" +
               ids + R"(&REV_0012",
      "compatible_id": ")" +
               std::string(camera ? R"(USB\\DevClass_EF&SubClass_02&Prot_01)"
                                  : R"(USB\\Class_03&SubClass_01&Prot_01)") +
               R"(",
      "device_desc": ")" +
               (camera ? "USB Composite Device" : "USB Input Device") + R"(",
      "friendly_name": )" +
               (camera ? "null" : "\"USB Keyboard\"") + R"(,
      "location": "Port_#00)" +
               std::to_string(10 + i) + R"(.Hub_#0001", "capabilities": 132,
      "children": [{"instance_id": "USB\\)" +
               ids + R"(&MI_02\\6&)" + std::to_string(i) + R"(&0&0002"}]})";
    // Only cameras get a video_cameras entry. Its instance ID names interface MI_00, not the MI_02
    // of the device's child, so the two IDs differ.
    if (camera) {
      if (!cameras.empty()) cameras += ",";
      cameras += R"({"instance_id": "USB\\)" + ids + R"(&MI_00\\7&)" + std::to_string(i) +
                 R"(&0&0000", "friendly_name": "HD Webcam )" + std::to_string(i) + R"("})";
    }
  }
  // Wraps both arrays in one object stamped with `tick_ms`.
  return R"({"tick_ms": )" + std::to_string(tick_ms) + R"(, "usb_devices": [)" + devices +
         R"(], "video_cameras": [)" + cameras + "]}";
}

// Reports every send as delivered and discards it, so sending events costs only their encoding.
class NullMessenger final : public host::BinaryMessenger {
 public:
  bool Send(const std::string&, std::vector<uint8_t>, host::BinaryReplyHandler) override {
    return true;
  }
  void SetMessageHandler(const std::string&, host::BinaryMessageHandler) override {}
};

// No window: the benchmark calls ProcessDeviceChange itself.
class NoWindow final : public orvex_core::NotificationWindow {
 public:
  // Hands back null handles and does nothing else, so the plugin receives no device notifications
  // or timers.
  orvex_core::WindowHandle CreateHiddenWindow(orvex_core::WindowProcedure, void*) override {
    return nullptr;
  }
  void DestroyHiddenWindow(orvex_core::WindowHandle) override {}
  void SetUserData(orvex_core::WindowHandle, void*) override {}
  [[nodiscard]] void* UserData(orvex_core::WindowHandle) const override { return nullptr; }
  orvex_core::DeviceNotificationHandle RegisterDeviceNotifications(
      orvex_core::WindowHandle) override {
    return nullptr;
  }
  void UnregisterDeviceNotifications(orvex_core::DeviceNotificationHandle) override {}
  void SetTimer(orvex_core::WindowHandle, uint32_t, uint32_t) override {}
  void KillTimer(orvex_core::WindowHandle, uint32_t) override {}
  [[nodiscard]] uint32_t LastErrorCode() const override { return 0; }
};

struct Setup {
  // The lambda reads `fixture` through `this` each time devices are enumerated. Assigning
  // `setup.fixture` therefore changes what the next ProcessDeviceChange sees. Console output is
  // silenced before the plugin is created.
  explicit Setup(std::string text) : fixture(std::move(text)) {
    orvex_core::SetConsoleSinkForTesting([](std::string_view) {});
    orvex_core::PlatformBackends backends;
    backends.devices = std::make_unique<FixtureDeviceInstallApi>([this] {
      return FixtureDeviceInstallApi::Text{fixture, {}};
    });
    backends.windows = std::make_unique<NoWindow>();
    plugin = orvex_core::OrvexCorePlugin::Create(&messenger, std::move(backends));
  }
  // The plugin is reset before the console sink is restored, so anything it prints while tearing
  // down still goes to the silent sink.
  ~Setup() {
    plugin.reset();
    orvex_core::SetConsoleSinkForTesting({});
  }
  std::string fixture;
  NullMessenger messenger;
  std::unique_ptr<orvex_core::OrvexCorePlugin> plugin;
};

// Steady state: the same 64 devices as last time, so no event is sent.
void BM_ProcessDeviceChange64Unchanged(benchmark::State& state) {
  Setup setup(Fixture64(1000));
  // This untimed first call records the 64 devices, so the loop measures only the path where
  // nothing changed.
  setup.plugin->ProcessDeviceChange();
  for (auto _ : state) {
    setup.plugin->ProcessDeviceChange();
    benchmark::DoNotOptimize(setup.plugin->known_devices().size());
  }
  state.counters["devices"] = static_cast<double>(setup.plugin->known_devices().size());
}
BENCHMARK(BM_ProcessDeviceChange64Unchanged)->Unit(benchmark::kMicrosecond);

// Every run plugs all 64 in or pulls all 64 out: 64 events encoded and sent.
void BM_ProcessDeviceChange64AllChanging(benchmark::State& state) {
  // This fixture has an empty device list and no tick_ms or video_cameras keys.
  const std::string full = Fixture64(1000);
  const std::string empty = R"({"usb_devices": []})";
  Setup setup(full);
  bool plugged = false;
  for (auto _ : state) {
    // `plugged` starts false, so iteration 1 loads the full fixture, iteration 2 the empty one,
    // iteration 3 the full one again, and so on.
    setup.fixture = plugged ? empty : full;
    plugged = !plugged;
    setup.plugin->ProcessDeviceChange();
  }
}
BENCHMARK(BM_ProcessDeviceChange64AllChanging)->Unit(benchmark::kMicrosecond);

// The fixture parse alone, which every fixture run pays.
void BM_EnumerateUsbDevices64(benchmark::State& state) {
  Setup setup(Fixture64(1000));
  // Only the enumeration is timed; the plugin is built once outside the loop.
  for (auto _ : state) benchmark::DoNotOptimize(setup.plugin->EnumerateUsbDevices());
}
BENCHMARK(BM_EnumerateUsbDevices64)->Unit(benchmark::kMicrosecond);

// Runs `argv` to completion with its output discarded; false when it cannot
// be started or dies of a signal (lsusb exits 1 on a machine without USB).
bool RunProcess(const std::vector<std::string>& args, char** env) {
  std::vector<char*> argv;
  // The pointers point into `args`, which outlives the spawn. posix_spawnp takes non-const
  // pointers, but the strings are not written.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout and stderr go to /dev/null, so printing costs nothing in this process.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawnp looks up argv[0] in PATH, so "lsusb" needs no directory. A nonzero rc means the
  // child never started.
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  // Only normal exit is checked and the exit code is ignored, so lsusb exiting with 1 still counts
  // as a run.
  waitpid(pid, &status, 0);
  return WIFEXITED(status);
}

std::vector<std::string> EnvironmentWithout(const char* name) {
  std::vector<std::string> env;
  const std::string prefix = std::string(name) + "=";
  // rfind(prefix, 0) == 0 tests for a prefix, and the '=' in the prefix keeps names such as
  // ORVEX_SIMULATION_X.
  for (char** e = environ; *e; ++e) {
    if (std::string(*e).rfind(prefix, 0) != 0) env.emplace_back(*e);
  }
  return env;
}

void RunProcessBenchmark(benchmark::State& state, const std::vector<std::string>& args,
                         std::vector<std::string> env) {
  std::vector<char*> envp;
  // `envp` points into `env`, which this function owns by value for all the runs.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // One untimed trial run checks that the program can be started before timing begins.
  if (!RunProcess(args, envp.data())) {
    state.SkipWithError((args[0] + " cannot run here").c_str());
    return;
  }
  for (auto _ : state) RunProcess(args, envp.data());
}

void BM_LsusbProcess(benchmark::State& state) {
  RunProcessBenchmark(state, {"lsusb"}, EnvironmentWithout("ORVEX_SIMULATION"));
}
// Real time is used because the work happens in child processes, which this process's CPU time
// would not include.
BENCHMARK(BM_LsusbProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

#ifdef USB_PROBE_PATH
void BM_UsbProbeProcess(benchmark::State& state) {
  RunProcessBenchmark(state, {USB_PROBE_PATH}, EnvironmentWithout("ORVEX_SIMULATION"));
}
BENCHMARK(BM_UsbProbeProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// usb_probe and lsusb in turns within one run, so both see the same load:
// the counters give each one's mean wall time and their ratio (the target is
// usb_probe within 1.5 times lsusb).
void BM_UsbProbeAgainstLsusb(benchmark::State& state) {
  std::vector<std::string> env = EnvironmentWithout("ORVEX_SIMULATION");
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::vector<std::string> probe = {USB_PROBE_PATH};
  const std::vector<std::string> lsusb = {"lsusb"};
  if (!RunProcess(probe, envp.data()) || !RunProcess(lsusb, envp.data())) {
    state.SkipWithError("usb_probe or lsusb cannot run here");
    return;
  }
  using Clock = std::chrono::steady_clock;
  Clock::duration probe_total{};
  Clock::duration lsusb_total{};
  for (auto _ : state) {
    // Each iteration times usb_probe from start to middle and lsusb from middle to the end. The
    // two totals are kept apart.
    Clock::time_point start = Clock::now();
    RunProcess(probe, envp.data());
    Clock::time_point middle = Clock::now();
    RunProcess(lsusb, envp.data());
    lsusb_total += Clock::now() - middle;
    probe_total += middle - start;
  }
  // Gives per-run means: for example, 40 ms of usb_probe over 10 iterations is 4 ms.
  const double n = static_cast<double>(state.iterations());
  const double probe_ms = std::chrono::duration<double, std::milli>(probe_total).count() / n;
  const double lsusb_ms = std::chrono::duration<double, std::milli>(lsusb_total).count() / n;
  state.counters["usb_probe_ms"] = probe_ms;
  state.counters["lsusb_ms"] = lsusb_ms;
  // The zero guard avoids dividing by zero. For example, 6 ms against 4 ms gives a ratio of 1.5.
  state.counters["ratio"] = lsusb_ms > 0 ? probe_ms / lsusb_ms : 0;
}
BENCHMARK(BM_UsbProbeAgainstLsusb)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_UsbProbeProcessFixture64(benchmark::State& state) {
  // mkstemp replaces the XXXXXX, creates the file and opens it. The descriptor is closed and the
  // file is then rewritten through ofstream.
  char path[] = "/tmp/bench_plugin_fixture_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) {
    state.SkipWithError("no temporary file");
    return;
  }
  close(fd);
  std::ofstream(path) << Fixture64(1000);
  std::vector<std::string> env = EnvironmentWithout("ORVEX_SIMULATION");
  // The inherited ORVEX_SIMULATION is dropped and replaced by one that names the 64-device fixture
  // file.
  env.push_back(std::string("ORVEX_SIMULATION=") + path);
  RunProcessBenchmark(state, {USB_PROBE_PATH}, std::move(env));
  // The file is removed whether the benchmark ran or was skipped, since RunProcessBenchmark
  // returns either way.
  unlink(path);
}
BENCHMARK(BM_UsbProbeProcessFixture64)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
#endif

}  // namespace

// Supplies main, which parses the benchmark flags and runs every registered benchmark.
BENCHMARK_MAIN();
