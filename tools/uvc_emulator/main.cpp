// uvc-emulator --profile FILE -- COMMAND [ARGS...]
//
// Runs COMMAND beside the profile's emulated UVC webcams: a umockdev testbed
// holds their USB devices and video nodes, this process answers the nodes'
// ioctls and reads, and COMMAND runs under umockdev's preload with that
// testbed (LD_PRELOAD, UMOCKDEV_DIR) and UVC_EMULATOR_PROFILE naming the
// profile. SIGINT and SIGTERM go on to COMMAND; the exit status is COMMAND's
// (128 + the signal when a signal ended it). Usage errors, a bad profile and
// a COMMAND that cannot be run exit with 2 after one line on stderr.
#include <fcntl.h>
#include <glib-unix.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <umockdev.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "profile.h"
#include "testbed_description.h"
#include "uvc_node.h"

namespace {

using uvc_emulator::Camera;
using uvc_emulator::Profile;
using uvc_emulator::UvcNode;

constexpr int kUsageExit = 2;
constexpr const char* kPreload = "libumockdev-preload.so.0";

[[noreturn]] void Die(const std::string& message) {
  std::fprintf(stderr, "uvc-emulator: %s\n", message.c_str());
  std::exit(kUsageExit);
}

void PrintUsage(FILE* to) {
  std::fputs(
      "usage: uvc-emulator --profile FILE -- COMMAND [ARGS...]\n"
      "Runs COMMAND with the profile's emulated UVC webcams (/dev/video0, ...).\n",
      to);
}

struct Arguments {
  std::string profile;
  std::vector<std::string> command;
};

Arguments ParseArguments(int argc, char** argv) {
  Arguments arguments;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg == "-h" || arg == "--help") {
      PrintUsage(stdout);
      std::exit(0);
    }
    if (arg == "--profile" && i + 1 < argc) {
      arguments.profile = argv[++i];
    } else if (arg.rfind("--profile=", 0) == 0) {
      arguments.profile = arg.substr(10);
    } else {
      Die("unexpected argument \"" + arg + "\" (usage: --profile FILE -- COMMAND [ARGS...])");
    }
  }
  for (; i < argc; ++i) arguments.command.emplace_back(argv[i]);
  if (arguments.profile.empty()) Die("no profile (usage: --profile FILE -- COMMAND [ARGS...])");
  if (arguments.command.empty()) Die("no command (usage: --profile FILE -- COMMAND [ARGS...])");
  return arguments;
}

// Under umockdev's preload, GStreamer's plugin scanner hangs in a desktop's
// camera plugins (libcamera's), so a program that finds its plugin registry
// out of date there never starts: the registry it will use (GST_REGISTRY,
// else the user's) is brought up to date now, before the preload. Quietly
// nothing when gst-inspect-1.0 is not installed.
void UpdateGstRegistry() {
  gchar* argv[] = {const_cast<gchar*>("gst-inspect-1.0"), const_cast<gchar*>("coreelements"),
                   nullptr};
  g_spawn_sync(
      nullptr, argv, nullptr,
      GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The testbed's own calls (adding devices below /sys) need umockdev's preload
// in this process too: start again under it when it is missing.
void EnsurePreloaded(char** argv) {
  const char* preload = std::getenv("LD_PRELOAD");
  if (preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr) return;
  UpdateGstRegistry();
  std::string value = kPreload;
  if (preload != nullptr && *preload != '\0') value += std::string(":") + preload;
  setenv("LD_PRELOAD", value.c_str(), 1);
  execv("/proc/self/exe", argv);
  Die(std::string("cannot restart under umockdev's preload: ") + std::strerror(errno));
}

// The profile's cameras in the testbed, answered by this process.
class EmulatedCameras final {
 public:
  EmulatedCameras(const Profile& profile, UvcNode::Clock::time_point start)
      : profile_(profile), layout_(uvc_emulator::DescribeTestbed(profile)) {
    testbed_ = umockdev_testbed_new();
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_, layout_.description.c_str(), &error)) {
      const std::string message = error != nullptr ? error->message : "unknown error";
      g_clear_error(&error);
      Die("cannot build the testbed: " + message);
    }
    const std::string root = umockdev_testbed_get_root_dir(testbed_);
    for (const auto& placement : layout_.nodes) {
      const Camera& camera = profile.cameras[placement.camera];
      const auto& node = camera.nodes[placement.node];
      if (node.faults.open_denied) RestrictNode(root + placement.devnode);
      nodes_.push_back(std::make_unique<UvcNode>(camera, node, start));
      UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
      nodes_.back()->Connect(handler);
      handlers_.push_back(handler);
      if (!umockdev_testbed_attach_ioctl(testbed_, placement.devnode.c_str(), handler, &error)) {
        const std::string message = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        Die("cannot emulate " + placement.devnode + ": " + message);
      }
      // poll() waits on the node's socket, whose far end the testbed holds,
      // while read() goes to the handler: one byte there keeps the node
      // readable, and the handler paces the frames.
      const int fd = umockdev_testbed_get_dev_fd(testbed_, placement.devnode.c_str());
      if (fd < 0 || write(fd, "!", 1) != 1) Die("cannot make " + placement.devnode + " readable");
    }
  }

  // Leaves the testbed's folder behind nowhere. The handlers stay: calls
  // that hang are never completed, and the process ends right after.
  ~EmulatedCameras() { g_object_unref(testbed_); }

  EmulatedCameras(const EmulatedCameras&) = delete;
  EmulatedCameras& operator=(const EmulatedCameras&) = delete;

  // See UvcNode::ReleaseHeld().
  void ReleaseHeld() {
    for (const auto& node : nodes_) node->ReleaseHeld();
  }

  // Schedules the unplug faults on the default main context.
  void ScheduleUnplugs() {
    unplugs_.reserve(profile_.cameras.size());  // the timers hold pointers into it
    for (std::size_t c = 0; c < profile_.cameras.size(); ++c) {
      std::optional<double> after_s;
      for (const auto& node : profile_.cameras[c].nodes) {
        if (node.faults.unplug_after_s && (!after_s || *node.faults.unplug_after_s < *after_s)) {
          after_s = node.faults.unplug_after_s;
        }
      }
      if (!after_s) continue;
      unplugs_.push_back({this, c});
      g_timeout_add(guint(*after_s * 1000), &EmulatedCameras::OnUnplugDue, &unplugs_.back());
    }
  }

 private:
  struct Unplug {
    EmulatedCameras* cameras;
    std::size_t camera;
  };

  static gboolean OnUnplugDue(gpointer data) {
    auto* unplug = static_cast<Unplug*>(data);
    unplug->cameras->UnplugCamera(unplug->camera);
    return G_SOURCE_REMOVE;
  }

  // As the kernel does: the nodes fail from now on, udev hears the nodes,
  // the interfaces and the device go, and they leave sysfs.
  void UnplugCamera(std::size_t camera) {
    for (std::size_t i = 0; i < layout_.nodes.size(); ++i) {
      if (layout_.nodes[i].camera == camera) nodes_[i]->Unplug();
    }
    for (const auto& placement : layout_.nodes) {
      if (placement.camera != camera) continue;
      umockdev_testbed_uevent(testbed_, placement.sys_path.c_str(), "remove");
      umockdev_testbed_uevent(testbed_, placement.interface_sys_path.c_str(), "remove");
    }
    const std::string& device = layout_.usb_device_paths[camera];
    umockdev_testbed_uevent(testbed_, device.c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, device.c_str());
  }

  // The node of a camera that may not be opened: root:video 0660, as udev
  // makes it; a root COMMAND still opens it, so the handler refuses too.
  static void RestrictNode(const std::string& path) {
    const group* video = getgrnam("video");
    if (video != nullptr && chown(path.c_str(), 0, video->gr_gid) != 0) {
      // Not root: the mode alone still shows the intent.
    }
    chmod(path.c_str(), 0660);
  }

  const Profile& profile_;
  uvc_emulator::TestbedLayout layout_;
  UMockdevTestbed* testbed_ = nullptr;
  std::vector<std::unique_ptr<UvcNode>> nodes_;
  std::vector<UMockdevIoctlBase*> handlers_;  // deliberately never released, see above
  std::vector<Unplug> unplugs_;
};

struct Child {
  EmulatedCameras* cameras = nullptr;
  GPid pid = 0;
  int status = 0;
  GMainLoop* loop = nullptr;
};

// Starts COMMAND; exits with 2 when it cannot be run at all.
GPid Spawn(const std::vector<std::string>& command, const std::string& program) {
  // A close-on-exec pipe tells a failed exec from a started command.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) Die(std::string("pipe: ") + std::strerror(errno));
  std::vector<char*> argv;
  for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) Die(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    close(report[0]);
    signal(SIGPIPE, SIG_DFL);
    execv(program.c_str(), argv.data());
    const int error = errno;
    (void)!write(report[1], &error, sizeof error);
    _exit(127);
  }
  close(report[1]);
  int error = 0;
  ssize_t got;
  do {
    got = read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got == ssize_t(sizeof error)) {
    waitpid(pid, nullptr, 0);
    Die("cannot run " + command[0] + ": " + std::strerror(error));
  }
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments arguments = ParseArguments(argc, argv);
  EnsurePreloaded(argv);

  const auto start = UvcNode::Clock::now();
  auto loaded = uvc_emulator::LoadProfile(arguments.profile);
  if (const auto* error = std::get_if<std::string>(&loaded)) {
    Die(arguments.profile + ": " + *error);
  }
  const Profile& profile = std::get<Profile>(loaded);
  char absolute[PATH_MAX];
  if (realpath(arguments.profile.c_str(), absolute) == nullptr) {
    Die(arguments.profile + ": " + std::strerror(errno));
  }
  gchar* found = g_find_program_in_path(arguments.command[0].c_str());
  if (found == nullptr) Die("command not found: " + arguments.command[0]);
  const std::string program = found;
  g_free(found);

  // Writes to a client that went away must not end the emulator.
  signal(SIGPIPE, SIG_IGN);
  int exit_status = 0;
  {
    EmulatedCameras cameras(profile, start);
    setenv("UVC_EMULATOR_PROFILE", absolute, 1);
    Child child;
    child.cameras = &cameras;
    child.pid = Spawn(arguments.command, program);
    child.loop = g_main_loop_new(nullptr, FALSE);
    cameras.ScheduleUnplugs();
    g_child_watch_add(
        child.pid,
        [](GPid, gint status, gpointer data) {
          auto* ended = static_cast<Child*>(data);
          ended->status = status;
          g_main_loop_quit(ended->loop);
        },
        &child);
    // The command decides how to end; its status is ours.
    g_unix_signal_add(
        SIGINT,
        [](gpointer data) {
          auto* running = static_cast<Child*>(data);
          kill(running->pid, SIGINT);
          running->cameras->ReleaseHeld();
          return gboolean(G_SOURCE_CONTINUE);
        },
        &child);
    g_unix_signal_add(
        SIGTERM,
        [](gpointer data) {
          auto* running = static_cast<Child*>(data);
          kill(running->pid, SIGTERM);
          running->cameras->ReleaseHeld();
          return gboolean(G_SOURCE_CONTINUE);
        },
        &child);
    g_main_loop_run(child.loop);
    g_main_loop_unref(child.loop);
    exit_status =
        WIFSIGNALED(child.status) ? 128 + WTERMSIG(child.status) : WEXITSTATUS(child.status);
  }
  return exit_status;
}
