/*
 * Hosts one plugin library behind a C function table and carries binary channel messages between
 * the application side (AppMessenger) and the plugin side (the HostTable entries). Deliver posts
 * each message to the event loop and Dispatch hands it to the channel's handler on a later turn;
 * while a channel has no handler its messages wait in a per-channel buffer, which FlushBuffer
 * replays once a handler is set. Replies go back through the loop in the same way. The alive_
 * pointer and the shutting_down_ flag stop queued work from reaching a destroyed host or an
 * unloaded plugin. Unload runs the plugin's destruction callback, drops its watches, timers and
 * handlers, and only then closes the library.
 */
#include "probe_host.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

#ifdef _WIN32
// clang-format off
#include <windows.h>
// clang-format on
#else
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>
#endif

// The C handle types of the ABI, as this host defines them.
struct OrvexHostContext {
  // The host the C entries act on; the context lives from a successful LoadPlugin until Unload.
  usb_probe::ProbeHost* host;
};

struct OrvexResponseHandle {
  std::function<void(std::vector<uint8_t>)> reply;  // empty: nobody waits
};

namespace usb_probe {
namespace {

#ifdef _WIN32
// The first call asks for the length including the terminator, the second converts, and the resize
// drops the terminator; a failed conversion (length 0) gives an empty string.
std::wstring Wide(const std::string& utf8) {
  int length = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length > 0 ? length : 1), L'\0');
  if (length > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, out.data(), length);
  out.resize(out.size() - 1);
  return out;
}

std::string Utf8(const std::wstring& wide) {
  int size = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
  if (size > 0)
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, out.data(), size, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}

// Doubles the buffer until the path fits, since a length equal to the buffer size means the name
// was truncated; returns "." if the lookup fails.
std::string ProgramDirectory() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return ".";
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? "." : Utf8(path.substr(0, slash));
}

std::string LibraryFile(const std::string& base_name) {
  return base_name + ".dll";
}

void* OpenLibrary(const std::string& path, std::string* error) {
  // LOAD_WITH_ALTERED_SEARCH_PATH makes Windows look for the plugin's own dependent DLLs in the
  // plugin's folder first.
  HMODULE module = LoadLibraryExW(Wide(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) *error = path + ": error " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(module);
}

void* FindExport(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

bool CloseLibrary(void* library) {
  return FreeLibrary(static_cast<HMODULE>(library)) != FALSE;
}
#else
std::string ProgramDirectory() {
  char path[PATH_MAX];
  // readlink does not add a terminating NUL, so the string is built from the returned length.
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  std::string text(path, static_cast<std::size_t>(length));
  std::size_t slash = text.rfind('/');
  return slash == std::string::npos ? "." : text.substr(0, slash);
}

std::string LibraryFile(const std::string& base_name) {
  return "lib" + base_name + ".so";
}

void* OpenLibrary(const std::string& path, std::string* error) {
  // RTLD_LOCAL keeps the plugin's symbols out of the global namespace; RTLD_LAZY binds functions
  // on their first call.
  void* library = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!library) {
    const char* text = dlerror();
    *error = text ? text : path;
  }
  return library;
}

void* FindExport(void* library, const char* name) {
  return dlsym(library, name);
}

bool CloseLibrary(void* library) {
  return dlclose(library) == 0;
}
#endif

}  // namespace

// The application end of every channel.
class ProbeHost::AppMessenger final : public host::BinaryMessenger {
 public:
  explicit AppMessenger(ProbeHost* host) : host_(host) {}

  // Refused once Unload has begun. The answer is run only while the host is alive, and always from
  // a posted task, never inside the plugin's SendResponse call.
  bool Send(const std::string& channel, std::vector<uint8_t> message,
            host::BinaryReplyHandler reply) override {
    if (host_->shutting_down_) return false;
    Message m{channel, std::move(message), {}};
    if (reply) {
      ProbeHost* host = host_;
      std::weak_ptr<bool> alive = host_->alive_;
      auto handler = std::make_shared<host::BinaryReplyHandler>(std::move(reply));
      m.reply = [host, alive, handler](std::vector<uint8_t> answer) {
        if (alive.expired()) return;
        host->loop_.Post([handler, answer = std::move(answer)] { (*handler)(answer); });
      };
    }
    host_->Deliver(Side::plugin, std::move(m));
    return true;
  }

  void SetMessageHandler(const std::string& channel, host::BinaryMessageHandler handler) override {
    Endpoint& ep = host_->endpoint(Side::application);
    if (!handler) {
      ep.handlers.erase(channel);
      return;
    }
    // A message sent without a reply handler arrives with an empty Reply, and the wrapper then
    // drops the handler's answer.
    ep.handlers[channel] = [handler = std::move(handler)](const std::string&,
                                                          std::vector<uint8_t> bytes, Reply reply) {
      handler(bytes, [reply = std::move(reply)](std::vector<uint8_t> answer) {
        if (reply) reply(std::move(answer));
      });
    };
    // Messages that waited for this channel are replayed from a posted task, after this call has
    // returned.
    host_->FlushBuffer(Side::application, channel);
  }

 private:
  ProbeHost* host_;
};

// The C function table handed to the plugin.
struct HostTable {
  // A null context gives a null host, and each entry then refuses or does nothing.
  static ProbeHost* Host(OrvexHostContext* context) { return context ? context->host : nullptr; }

  static int Send(OrvexHostContext* context, const char* channel, const uint8_t* message,
                  size_t size) {
    return SendWithReply(context, channel, message, size, nullptr, nullptr);
  }

  static int SendWithReply(OrvexHostContext* context, const char* channel, const uint8_t* message,
                           size_t size, OrvexReplyCallback reply, void* user_data) {
    ProbeHost* host = Host(context);
    // Returns -1 for a missing host or channel, during shutdown, or for null data with a nonzero
    // size; null data with size 0 sends an empty message.
    if (!host || host->shutting_down_ || !channel || (!message && size > 0)) return -1;
    // The bytes are copied here, so the plugin may reuse its buffer once the call returns.
    ProbeHost::Message m{channel, std::vector<uint8_t>(message, message + size), {}};
    if (reply) {
      std::weak_ptr<bool> alive = host->alive_;
      m.reply = [host, alive, reply, user_data](std::vector<uint8_t> answer) {
        if (alive.expired()) return;
        // alive is checked again when the posted task runs, since Unload or destruction may happen
        // in between; shutting_down_ keeps plugin code from being entered during teardown.
        host->loop_.Post([host, alive, reply, user_data, answer = std::move(answer)] {
          if (alive.expired() || host->shutting_down_) return;
          host->GuardPluginCall("reply callback",
                                [&] { reply(answer.data(), answer.size(), user_data); });
        });
      };
    }
    host->Deliver(ProbeHost::Side::application, std::move(m));
    return 0;
  }

  static void SendResponse(OrvexHostContext*, OrvexResponseHandle* response, const uint8_t* data,
                           size_t size) {
    if (!response) return;
    // Takes ownership of the handle made in the message callback wrapper and deletes it on return,
    // so each handle can be answered only once.
    std::unique_ptr<OrvexResponseHandle> owned(response);
    // Null data counts as an empty answer, whatever size says.
    if (!data) size = 0;
    if (owned->reply) owned->reply(std::vector<uint8_t>(data, data + size));
  }

  static void SetMessageCallback(OrvexHostContext* context, const char* channel,
                                 OrvexMessageCallback callback, void* user_data) {
    ProbeHost* host = Host(context);
    if (!host || !channel) return;
    ProbeHost::Endpoint& ep = host->endpoint(ProbeHost::Side::plugin);
    if (!callback) {
      ep.handlers.erase(channel);
      return;
    }
    ep.handlers[channel] = [host, callback, user_data](const std::string& name,
                                                       std::vector<uint8_t> bytes,
                                                       ProbeHost::Reply reply) {
      // Each delivered message gets its own handle, and the plugin's SendResponse on it becomes
      // the sender's reply.
      auto* response = new OrvexResponseHandle{std::move(reply)};
      host->GuardPluginCall("message callback", [&] {
        callback(name.c_str(), bytes.data(), bytes.size(), response, user_data);
      });
    };
    host->FlushBuffer(ProbeHost::Side::plugin, channel);
  }

  static void SetDestructionCallback(OrvexHostContext* context, OrvexDestructionCallback callback,
                                     void* user_data) {
    ProbeHost* host = Host(context);
    if (!host) return;
    // Only one destruction callback is kept; a later call replaces the earlier one.
    host->on_destroy_ = callback;
    host->on_destroy_data_ = user_data;
  }

  static uint64_t WatchFd(OrvexHostContext* context, int fd, OrvexFdCallback callback,
                          void* user_data) {
    ProbeHost* host = Host(context);
    if (!host || !callback) return 0;
    // The id is recorded so Unload can remove watches the plugin did not remove itself; a loop
    // without run-loop services returns 0 and nothing is recorded.
    uint64_t id = host->loop_.WatchFd(fd, [host, fd, callback, user_data] {
      host->GuardPluginCall("descriptor callback", [&] { callback(fd, user_data); });
    });
    if (id != 0) host->watches_.push_back(id);
    return id;
  }

  static void UnwatchFd(OrvexHostContext* context, uint64_t watch_id) {
    ProbeHost* host = Host(context);
    if (!host) return;
    host->loop_.UnwatchFd(watch_id);
    std::erase(host->watches_, watch_id);
  }

  static uint64_t StartTimer(OrvexHostContext* context, uint32_t delay_ms,
                             OrvexTimerCallback callback, void* user_data) {
    ProbeHost* host = Host(context);
    if (!host || !callback) return 0;
    // The callback needs its own id to remove it from timers_, but the id is known only after
    // StartTimer returns; a shared cell works because the loop never runs a callback inside the
    // call that scheduled it.
    auto id = std::make_shared<uint64_t>(0);
    *id = host->loop_.StartTimer(delay_ms, [host, id, callback, user_data] {
      // A fired timer leaves timers_ first, so Unload does not cancel an id that is already gone.
      std::erase(host->timers_, *id);
      host->GuardPluginCall("timer callback", [&] { callback(user_data); });
    });
    if (*id != 0) host->timers_.push_back(*id);
    return *id;
  }

  static void CancelTimer(OrvexHostContext* context, uint64_t timer_id) {
    ProbeHost* host = Host(context);
    if (!host) return;
    host->loop_.CancelTimer(timer_id);
    std::erase(host->timers_, timer_id);
  }

  // The run-loop entries are NULL where the loop offers none (Windows).
  static const OrvexHostApi* Table(bool with_run_loop) {
    // Positional initialisers: the order must match the fields of OrvexHostApi.
    static const OrvexHostApi full{
        sizeof(OrvexHostApi), ORVEX_HOST_API_VERSION,  &Send,    &SendWithReply, &SendResponse,
        &SetMessageCallback,  &SetDestructionCallback, &WatchFd, &UnwatchFd,     &StartTimer,
        &CancelTimer,
    };
    static const OrvexHostApi messages_only{
        sizeof(OrvexHostApi),
        ORVEX_HOST_API_VERSION,
        &Send,
        &SendWithReply,
        &SendResponse,
        &SetMessageCallback,
        &SetDestructionCallback,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    // Both tables are static, so the pointer stays valid for as long as the plugin holds the
    // registrar.
    return with_run_loop ? &full : &messages_only;
  }
};

ProbeHost::ProbeHost(EventLoop& loop)
    : loop_(loop), app_messenger_(std::make_unique<AppMessenger>(this)) {}

ProbeHost::~ProbeHost() {
  Unload();
}

host::BinaryMessenger* ProbeHost::messenger() const {
  return app_messenger_.get();
}

// Without a trace function, lines go to stderr.
void ProbeHost::Trace(const std::string& line) const {
  if (trace) {
    trace(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

// Each escaped exception is counted and traced, and the caller carries on as if the call had
// returned.
void ProbeHost::GuardPluginCall(const char* what, const std::function<void()>& call) {
  try {
    call();
  } catch (...) {
    ++escaped_exceptions_;
    Trace(std::string("An exception left the plugin's ") + what);
  }
}

// Delivery is always asynchronous, even when a handler is already set, so messages keep the order
// of the loop's task queue; the alive check makes deliveries still queued after the host is
// destroyed do nothing.
void ProbeHost::Deliver(Side to, Message message) {
  std::weak_ptr<bool> alive = alive_;
  // std::function must be copyable: the message travels in a shared box.
  auto boxed = std::make_shared<Message>(std::move(message));
  loop_.Post([this, alive, to, boxed] {
    if (!alive.expired()) Dispatch(to, std::move(*boxed));
  });
}

void ProbeHost::Dispatch(Side to, Message message) {
  // Once shutdown starts, messages for the plugin are dropped; those for the application still go
  // through.
  if (to == Side::plugin && shutting_down_) return;
  Endpoint& ep = endpoint(to);
  auto handler = ep.handlers.find(message.channel);
  auto& buffer = ep.buffered[message.channel];
  // Behind buffered messages of the same channel, wait for them to go first.
  if (handler == ep.handlers.end() || !buffer.empty()) {
    // When the buffer is full the message is dropped, and its reply gets an empty answer so the
    // sender is not left waiting; so with a cap of N, the N+1th waiting message on one channel is
    // dropped.
    if (buffer.size() >= kMaxBufferedPerChannel) {
      Trace("Dropped a message on channel \"" + message.channel + "\": no handler and " +
            std::to_string(buffer.size()) + " messages buffered");
      if (message.reply) message.reply({});
      return;
    }
    buffer.push_back(std::move(message));
    return;
  }
  // Removes the empty entry that operator[] above created for the lookup.
  ep.buffered.erase(message.channel);
  // Copy the handler: it may replace or remove itself while running.
  Handler fn = handler->second;
  fn(message.channel, std::move(message.bytes), std::move(message.reply));
}

void ProbeHost::FlushBuffer(Side to, const std::string& channel) {
  std::weak_ptr<bool> alive = alive_;
  loop_.Post([this, alive, to, channel] {
    if (alive.expired()) return;
    Endpoint& ep = endpoint(to);
    auto it = ep.buffered.find(channel);
    if (it == ep.buffered.end()) return;
    // The queue is moved out and its entry erased before replay, so Dispatch finds no earlier
    // messages buffered and delivers each one at once.
    std::deque<Message> pending = std::move(it->second);
    ep.buffered.erase(it);
    while (!pending.empty()) {
      Message m = std::move(pending.front());
      pending.pop_front();
      if (ep.handlers.find(channel) == ep.handlers.end()) {
        // The handler went away again: keep the rest, in order.
        auto& buffer = ep.buffered[channel];
        buffer.push_back(std::move(m));
        while (!pending.empty()) {
          buffer.push_back(std::move(pending.front()));
          pending.pop_front();
        }
        return;
      }
      // If a handler buffers or removes itself here, the next loop pass sees that and keeps the
      // rest in order.
      Dispatch(to, std::move(m));
    }
  });
}

std::optional<std::string> ProbeHost::LoadPlugin(const std::string& base_name,
                                                 const std::string& export_name) {
  // One plugin per host; returns the error text, or nullopt on success.
  if (library_) return std::string("a plugin is already loaded");
  const std::string directory = ProgramDirectory();
#ifdef _WIN32
  const std::string separator = "\\";
#else
  const std::string separator = "/";
#endif
  const std::string file = LibraryFile(base_name);
  // Looks next to the executable, then in ../lib beside it: a program in /opt/x/bin tries
  // /opt/x/bin/liborvex_core_plugin.so, then /opt/x/bin/../lib/liborvex_core_plugin.so.
  const std::vector<std::string> candidates = {
      directory + separator + file,
      directory + separator + ".." + separator + "lib" + separator + file};
  std::string tried;
  void* library = nullptr;
  for (const std::string& path : candidates) {
    std::string error;
    library = OpenLibrary(path, &error);
    if (library) break;
    // The errors are joined with "; " in the order the paths were tried.
    tried += (tried.empty() ? "" : "; ") + error;
  }
  if (!library) {
    std::string error = "Plugin library " + file + " not found (" + tried + ")";
    Trace(error);
    return error;
  }
  auto registration =
      reinterpret_cast<OrvexPluginRegisterFunction>(FindExport(library, export_name.c_str()));
  if (!registration) {
    CloseLibrary(library);
    std::string error = "Plugin library " + file + " has no export " + export_name;
    Trace(error);
    return error;
  }
  library_ = library;
  // Cleared so that a host reused after Unload accepts messages again.
  shutting_down_ = false;
  context_ = std::make_unique<OrvexHostContext>(OrvexHostContext{this});
  // plugin_api_version starts at 0; the registration function reports the plugin's version by
  // writing it there, and anything other than ORVEX_HOST_API_VERSION fails the check below.
  handle_ = OrvexRegistrar{sizeof(OrvexRegistrar), ORVEX_HOST_API_VERSION, 0,
                           HostTable::Table(loop_.OffersRunLoopServices()), context_.get()};
  // An exception from registration is only counted; the version check then decides whether the
  // plugin stays.
  GuardPluginCall("registration", [&] { registration(&handle_); });
  if (handle_.plugin_api_version != ORVEX_HOST_API_VERSION) {
    std::string error = "Plugin " + base_name + " was built for host API version " +
                        std::to_string(handle_.plugin_api_version) + ", the host offers " +
                        std::to_string(ORVEX_HOST_API_VERSION);
    Unload();
    Trace(error);
    return error;
  }
  return std::nullopt;
}

bool ProbeHost::Unload() {
  if (!library_) return false;
  // Set before the destruction callback, so sends and plugin-bound messages made during it are
  // refused.
  shutting_down_ = true;
  const bool told = on_destroy_ != nullptr;
  if (on_destroy_) {
    // std::exchange clears the callback, so a second Unload never calls it again.
    OrvexDestructionCallback callback = std::exchange(on_destroy_, nullptr);
    GuardPluginCall("destruction callback", [&] { callback(on_destroy_data_); });
  }
  // Whatever the plugin left behind must not call into unloaded code.
  for (uint64_t id : watches_) loop_.UnwatchFd(id);
  for (uint64_t id : timers_) loop_.CancelTimer(id);
  watches_.clear();
  timers_.clear();
  // Only the plugin side is cleared; application handlers and their buffered messages stay.
  plugin_.handlers.clear();
  plugin_.buffered.clear();
  // The library closes only after nothing of its code is still registered with the loop or the
  // host; true is returned only when the plugin was told and the close succeeded.
  const bool unloaded = CloseLibrary(std::exchange(library_, nullptr));
  context_.reset();
  return told && unloaded;
}

}  // namespace usb_probe
