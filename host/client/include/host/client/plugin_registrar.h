// The plugin side of the C ABI in host/plugin_api.h, as C++.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "host/client/binary_messenger.h"
#include "host/plugin_api.h"

namespace host {

// Base of every plugin object; the registrar owns plugins through it.
class Plugin {
 public:
  virtual ~Plugin() = default;
};

// Wraps one OrvexRegistrar handle. Owns the plugins handed to it and destroys
// them (newest first) when the host destroys the registrar. Thread: the host's
// platform thread only.
class PluginRegistrar final {
 public:
  explicit PluginRegistrar(OrvexRegistrar* handle);
  ~PluginRegistrar();
  PluginRegistrar(const PluginRegistrar&) = delete;
  PluginRegistrar& operator=(const PluginRegistrar&) = delete;

  [[nodiscard]] BinaryMessenger* messenger() const { return messenger_.get(); }
  void AddPlugin(std::unique_ptr<Plugin> plugin);

  // Run-loop services; both return 0 when the host does not offer them.
  using FdCallback = std::function<void(int fd)>;
  using TimerCallback = std::function<void()>;
  uint64_t WatchFd(int fd, FdCallback callback);
  void UnwatchFd(uint64_t watch_id);
  uint64_t StartTimer(uint32_t delay_ms, TimerCallback callback);
  void CancelTimer(uint64_t timer_id);

 private:
  struct Callbacks;
  OrvexRegistrar* handle_;
  std::unique_ptr<BinaryMessenger> messenger_;
  std::unique_ptr<Callbacks> callbacks_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
};

// Keeps one PluginRegistrar per handle and destroys it, with its plugins, when
// the host signals the handle's destruction.
class PluginRegistrarManager final {
 public:
  static PluginRegistrarManager& Instance();
  // Returns the registrar for `handle`, creating it on first use. Returns null
  // when the host's API version or structure sizes do not match this build.
  PluginRegistrar* GetRegistrar(OrvexRegistrar* handle);

 private:
  PluginRegistrarManager() = default;
  static void OnDestroyed(void* user_data) noexcept;
  struct Entry {
    OrvexRegistrar* handle;
    std::unique_ptr<PluginRegistrar> registrar;
  };
  std::vector<Entry> registrars_;
};

}  // namespace host
