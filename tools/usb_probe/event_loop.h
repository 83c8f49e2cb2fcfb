// The event loop of the Qt-free plugin host: posted tasks, and on POSIX the
// run-loop services a plugin may ask for (file-descriptor watches, one-shot
// timers). On Windows the loop is the thread's message loop, so the plugin's
// own windows and user32 timers are served by it too.
//
// Thread: create, use and destroy on one thread; every callback runs on it,
// from Run/RunUntil, never from inside the call that scheduled it. Only
// QuitOnInterrupt's handler acts from elsewhere (a signal or console thread).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace usb_probe {

class EventLoop {
 public:
  virtual ~EventLoop() = default;

  // Runs `task` later, after every task posted before it.
  virtual void Post(std::function<void()> task) = 0;

  // Dispatches until `done` returns true (checked after each dispatch), Quit
  // is called, or `timeout_ms` passes (0: no limit). True when `done` held.
  virtual bool RunUntil(const std::function<bool()>& done, uint32_t timeout_ms = 0) = 0;
  void Run() {
    RunUntil([] { return false; });
  }
  // Ends the current RunUntil after the dispatch that called it.
  virtual void Quit() = 0;
  // Ctrl+C (SIGINT, SIGTERM on POSIX) ends Run instead of the process.
  virtual void QuitOnInterrupt() = 0;

  // Run-loop services for a plugin (POSIX only: a Windows loop offers none
  // and returns 0). A watch calls `callback` whenever `fd` is readable; the
  // fd stays owned by the caller. A timer runs once after `delay_ms`;
  // cancelling one that fired is harmless.
  [[nodiscard]] virtual bool OffersRunLoopServices() const = 0;
  virtual uint64_t WatchFd(int fd, std::function<void()> callback) = 0;
  virtual void UnwatchFd(uint64_t watch_id) = 0;
  virtual uint64_t StartTimer(uint32_t delay_ms, std::function<void()> callback) = 0;
  virtual void CancelTimer(uint64_t timer_id) = 0;

  // Called when a callback lets an exception out instead of the process
  // ending; the host counts these as faults of the plugin.
  std::function<void(const char* where)> on_escaped_exception;
};

// The platform's loop: poll(2) on POSIX, the thread's message queue on Windows.
std::unique_ptr<EventLoop> CreateEventLoop();

}  // namespace usb_probe
