// A notification "window" on the host's run loop: the Linux form of the
// hidden window. Device-change messages come from a file descriptor that a
// subclass opens (a udev monitor, an inotify watch) and turns into Windows
// messages; timers are run-loop one-shots delivered as kWmTimer.
//
// Ownership: does not own the run loop, which must outlive it. One window per
// object; the handle is the object itself.
#pragma once

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>

#include "notification_window.h"
#include "platform/run_loop.h"

namespace orvex_core {

class RunLoopWindow : public NotificationWindow {
 public:
  explicit RunLoopWindow(RunLoop* run_loop);
  ~RunLoopWindow() override;
  RunLoopWindow(const RunLoopWindow&) = delete;
  RunLoopWindow& operator=(const RunLoopWindow&) = delete;

  WindowHandle CreateHiddenWindow(WindowProcedure procedure, void* creation_parameter) override;
  void DestroyHiddenWindow(WindowHandle window) override;
  void SetUserData(WindowHandle window, void* user_data) override;
  [[nodiscard]] void* UserData(WindowHandle window) const override;
  DeviceNotificationHandle RegisterDeviceNotifications(WindowHandle window) override;
  void UnregisterDeviceNotifications(DeviceNotificationHandle notification) override;
  void SetTimer(WindowHandle window, uint32_t timer_id, uint32_t delay_ms) override;
  void KillTimer(WindowHandle window, uint32_t timer_id) override;
  [[nodiscard]] uint32_t LastErrorCode() const override { return last_error_; }

  // Hands one message to the window procedure (the source's messages, and
  // tests that play the system's part). Ignored when there is no window.
  void Deliver(const WindowMessage& message);

 protected:
  // Opens the message source; returns its readable descriptor, or -1 with
  // `*error` set to the system error code.
  virtual int OpenSource(uint32_t* error) = 0;
  // Called when the descriptor is readable: read what is there and Deliver
  // each message. Must not block.
  virtual void ReadSource() = 0;
  virtual void CloseSource() = 0;
  // Subclass destructors call this before closing their descriptor, so the
  // run loop never watches a closed one.
  void StopWatching();

 private:
  RunLoop* run_loop_;
  bool created_ = false;
  WindowProcedure procedure_ = nullptr;
  void* user_data_ = nullptr;
  uint64_t watch_id_ = 0;
  bool registered_ = false;
  std::map<uint32_t, uint64_t> timers_;  // timer id -> run-loop timer
  uint32_t last_error_ = 0;
  // Cleared on destruction so a callback queued before it finds no window.
  std::shared_ptr<bool> alive_;
};

}  // namespace orvex_core
