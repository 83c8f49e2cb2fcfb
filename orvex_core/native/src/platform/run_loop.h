// The host's run-loop services as the Linux window backends use them, so the
// tests can drive the same backends with a fake clock.
// Thread: the host's platform thread; callbacks run there, never from inside
// the call that registered them.
#pragma once

#include <cstdint>
#include <functional>

namespace host {
class PluginRegistrar;
}

namespace orvex_core {

class RunLoop {
 public:
  virtual ~RunLoop() = default;
  // Calls `callback` whenever `fd` is readable; returns 0 on failure.
  virtual uint64_t WatchFd(int fd, std::function<void()> callback) = 0;
  virtual void UnwatchFd(uint64_t watch_id) = 0;
  // Calls `callback` once after `delay_ms`; returns 0 on failure. Cancelling a
  // timer that already fired is harmless.
  virtual uint64_t StartTimer(uint32_t delay_ms, std::function<void()> callback) = 0;
  virtual void CancelTimer(uint64_t timer_id) = 0;
};

// The run loop of a plugin registrar. `speed` > 1 shortens every delay by that
// factor (tests only; the product runs at 1).
class RegistrarRunLoop final : public RunLoop {
 public:
  explicit RegistrarRunLoop(host::PluginRegistrar* registrar, double speed = 1.0);
  uint64_t WatchFd(int fd, std::function<void()> callback) override;
  void UnwatchFd(uint64_t watch_id) override;
  uint64_t StartTimer(uint32_t delay_ms, std::function<void()> callback) override;
  void CancelTimer(uint64_t timer_id) override;

 private:
  host::PluginRegistrar* registrar_;
  double speed_;
};

}  // namespace orvex_core
