#include "host/client/plugin_registrar.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <utility>

namespace host {
namespace {

// Writes what a catch-all at the C boundary caught to standard output (the
// plugin's diagnostics channel), as "<where>: <what>". Call only inside a
// catch block; never throws.
void TraceCaught(const char* where) noexcept {
  const char* what = "unknown exception";
  std::string text;
  try {
    throw;
  } catch (const std::exception& error) {
    text = error.what();
    what = text.c_str();
  } catch (...) {
  }
  std::fprintf(stdout, "%s: %s\n", where, what);
  std::fflush(stdout);
}

// BinaryMessenger over the host's C function table.
class RegistrarMessenger final : public BinaryMessenger {
 public:
  explicit RegistrarMessenger(OrvexRegistrar* handle) : handle_(handle) {}
  ~RegistrarMessenger() override {
    for (const auto& [channel, handler] : handlers_) {
      handle_->api->set_message_callback(handle_->host, channel.c_str(), nullptr, nullptr);
    }
  }

  bool Send(const std::string& channel, std::vector<uint8_t> message,
            BinaryReplyHandler reply) override {
    const OrvexHostApi* api = handle_->api;
    if (!reply) {
      return api->send(handle_->host, channel.c_str(), message.data(), message.size()) == 0;
    }
    auto* pending = new BinaryReplyHandler(std::move(reply));
    int rc = api->send_with_reply(handle_->host, channel.c_str(), message.data(), message.size(),
                                  &RegistrarMessenger::OnReply, pending);
    if (rc != 0) delete pending;  // dropped: the callback never runs
    return rc == 0;
  }

  void SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) override {
    if (!handler) {
      handlers_.erase(channel);
      handle_->api->set_message_callback(handle_->host, channel.c_str(), nullptr, nullptr);
      return;
    }
    auto& slot = handlers_[channel];
    slot = std::make_unique<Slot>(Slot{this, std::move(handler)});
    handle_->api->set_message_callback(handle_->host, channel.c_str(),
                                       &RegistrarMessenger::OnMessage, slot.get());
  }

 private:
  struct Slot {
    RegistrarMessenger* self;
    BinaryMessageHandler handler;
  };

  // The host calls these through its C table: nothing may unwind into it.
  static void OnReply(const uint8_t* data, size_t size, void* user_data) noexcept {
    std::unique_ptr<BinaryReplyHandler> handler(static_cast<BinaryReplyHandler*>(user_data));
    try {
      (*handler)(std::span<const uint8_t>(data, size));
    } catch (...) {
      // The reply is dropped; the sender's own handler failed on it.
      TraceCaught("Reply handler failed");
    }
  }

  static void OnMessage(const char*, const uint8_t* data, size_t size,
                        OrvexResponseHandle* response, void* user_data) noexcept {
    auto* slot = static_cast<Slot*>(user_data);
    OrvexRegistrar* handle = slot->self->handle_;
    // The response handle must go back to the host exactly once: whoever
    // answers takes it out of `pending`.
    std::shared_ptr<OrvexResponseHandle*> pending;
    try {
      pending = std::make_shared<OrvexResponseHandle*>(response);
      // Copy the handler: it may replace itself while running.
      BinaryMessageHandler handler = slot->handler;
      handler(std::span<const uint8_t>(data, size), [handle, pending](std::vector<uint8_t> reply) {
        if (OrvexResponseHandle* r = std::exchange(*pending, nullptr)) {
          handle->api->send_response(handle->host, r, reply.data(), reply.size());
        }
      });
    } catch (...) {
      TraceCaught("Message handler failed");
      // Unanswered so far: "not implemented" (the empty reply), so the
      // sender never waits forever.
      OrvexResponseHandle* r = pending ? std::exchange(*pending, nullptr) : response;
      if (r) handle->api->send_response(handle->host, r, nullptr, 0);
    }
  }

  OrvexRegistrar* handle_;
  std::map<std::string, std::unique_ptr<Slot>> handlers_;
};

}  // namespace

struct PluginRegistrar::Callbacks {
  struct Timer {
    Callbacks* owner;
    uint64_t id;
    TimerCallback callback;
  };
  std::map<uint64_t, std::unique_ptr<FdCallback>> fds;
  std::map<uint64_t, std::unique_ptr<Timer>> timers;
};

PluginRegistrar::PluginRegistrar(OrvexRegistrar* handle)
    : handle_(handle),
      messenger_(std::make_unique<RegistrarMessenger>(handle)),
      callbacks_(std::make_unique<Callbacks>()) {}

PluginRegistrar::~PluginRegistrar() {
  // Newest first, then the channels' handlers and the run-loop callbacks.
  while (!plugins_.empty()) plugins_.pop_back();
  for (const auto& [id, cb] : callbacks_->fds) handle_->api->unwatch_fd(handle_->host, id);
  for (const auto& [id, cb] : callbacks_->timers) handle_->api->cancel_timer(handle_->host, id);
}

void PluginRegistrar::AddPlugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
}

uint64_t PluginRegistrar::WatchFd(int fd, FdCallback callback) {
  if (!handle_->api->watch_fd) return 0;
  auto owned = std::make_unique<FdCallback>(std::move(callback));
  uint64_t id = handle_->api->watch_fd(
      handle_->host, fd,
      [](int f, void* ud) noexcept {
        try {
          (*static_cast<FdCallback*>(ud))(f);
        } catch (...) {
          // Nothing may unwind into the host's run loop.
          TraceCaught("File descriptor callback failed");
        }
      },
      owned.get());
  if (id != 0) callbacks_->fds[id] = std::move(owned);
  return id;
}

void PluginRegistrar::UnwatchFd(uint64_t watch_id) {
  if (!handle_->api->unwatch_fd || watch_id == 0) return;
  handle_->api->unwatch_fd(handle_->host, watch_id);
  callbacks_->fds.erase(watch_id);
}

uint64_t PluginRegistrar::StartTimer(uint32_t delay_ms, TimerCallback callback) {
  if (!handle_->api->start_timer) return 0;
  auto timer = std::make_unique<Callbacks::Timer>(
      Callbacks::Timer{callbacks_.get(), 0, std::move(callback)});
  uint64_t id = handle_->api->start_timer(
      handle_->host, delay_ms,
      [](void* ud) noexcept {
        auto* t = static_cast<Callbacks::Timer*>(ud);
        // Take the callback out first: erasing the entry destroys `t`.
        TimerCallback cb = std::move(t->callback);
        t->owner->timers.erase(t->id);
        try {
          if (cb) cb();
        } catch (...) {
          // Nothing may unwind into the host's run loop.
          TraceCaught("Timer callback failed");
        }
      },
      timer.get());
  if (id == 0) return 0;
  timer->id = id;  // the host never fires from inside start_timer
  callbacks_->timers[id] = std::move(timer);
  return id;
}

void PluginRegistrar::CancelTimer(uint64_t timer_id) {
  if (!handle_->api->cancel_timer || timer_id == 0) return;
  handle_->api->cancel_timer(handle_->host, timer_id);
  callbacks_->timers.erase(timer_id);
}

PluginRegistrarManager& PluginRegistrarManager::Instance() {
  static PluginRegistrarManager manager;
  return manager;
}

PluginRegistrar* PluginRegistrarManager::GetRegistrar(OrvexRegistrar* handle) {
  if (!handle) return nullptr;
  handle->plugin_api_version = ORVEX_HOST_API_VERSION;
  if (handle->api_version != ORVEX_HOST_API_VERSION ||
      handle->struct_size < sizeof(OrvexRegistrar) || !handle->api ||
      handle->api->struct_size < sizeof(OrvexHostApi)) {
    std::fprintf(stdout, "Host API version %u does not match the plugin's %u\n",
                 static_cast<unsigned>(handle->api_version), ORVEX_HOST_API_VERSION);
    std::fflush(stdout);
    return nullptr;
  }
  for (auto& entry : registrars_) {
    if (entry.handle == handle) return entry.registrar.get();
  }
  registrars_.push_back(Entry{handle, std::make_unique<PluginRegistrar>(handle)});
  handle->api->set_destruction_callback(handle->host, &PluginRegistrarManager::OnDestroyed, handle);
  return registrars_.back().registrar.get();
}

void PluginRegistrarManager::OnDestroyed(void* user_data) noexcept {
  auto* handle = static_cast<OrvexRegistrar*>(user_data);
  auto& list = Instance().registrars_;
  auto it =
      std::find_if(list.begin(), list.end(), [&](const Entry& e) { return e.handle == handle; });
  if (it == list.end()) return;
  std::unique_ptr<PluginRegistrar> doomed = std::move(it->registrar);
  list.erase(it);
  // Called through the host's C table: nothing may unwind into it.
  try {
    doomed.reset();
  } catch (...) {
    TraceCaught("Plugin destruction failed");
  }
}

}  // namespace host
