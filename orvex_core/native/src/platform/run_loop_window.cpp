/*
 * Emulates a hidden window on the run loop, and the handle for both the window and the
 * notification is the object itself. CreateHiddenWindow must come first.
 * RegisterDeviceNotifications then opens the subclass's source and watches its descriptor, and
 * SetTimer starts one-shot timers that are tracked by timer id. Each callback holds only a weak
 * copy of alive_, so a callback that runs after destruction does nothing.
 */
#include "platform/run_loop_window.h"

namespace orvex_core {

RunLoopWindow::RunLoopWindow(RunLoop* run_loop)
    : run_loop_(run_loop), alive_(std::make_shared<bool>(true)) {}

RunLoopWindow::~RunLoopWindow() {
  *alive_ = false;
  // Subclasses close their source in their own destructor; here only what
  // this class holds is released.
  for (const auto& [id, timer] : timers_) run_loop_->CancelTimer(timer);
  if (watch_id_ != 0) run_loop_->UnwatchFd(watch_id_);
}

WindowHandle RunLoopWindow::CreateHiddenWindow(WindowProcedure procedure, void*) {
  // A second create fails, because one object holds only one window.
  if (created_ || !procedure) {
    last_error_ = EINVAL;
    return nullptr;
  }
  created_ = true;
  procedure_ = procedure;
  return this;
}

void RunLoopWindow::DestroyHiddenWindow(WindowHandle window) {
  // The notification registration survives destruction of the window; only timers and the
  // procedure are dropped, so Deliver ignores later source messages.
  if (window != this || !created_) return;
  for (const auto& [id, timer] : timers_) run_loop_->CancelTimer(timer);
  timers_.clear();
  created_ = false;
  procedure_ = nullptr;
  user_data_ = nullptr;
}

void RunLoopWindow::SetUserData(WindowHandle window, void* user_data) {
  if (window == this && created_) user_data_ = user_data;
}

void* RunLoopWindow::UserData(WindowHandle window) const {
  return window == this && created_ ? user_data_ : nullptr;
}

DeviceNotificationHandle RunLoopWindow::RegisterDeviceNotifications(WindowHandle window) {
  if (window != this || !created_ || registered_) {
    last_error_ = EINVAL;
    return nullptr;
  }
  uint32_t error = 0;
  int fd = OpenSource(&error);
  if (fd < 0) {
    last_error_ = error;
    return nullptr;
  }
  std::weak_ptr<bool> alive = alive_;
  watch_id_ = run_loop_->WatchFd(fd, [this, alive] {
    if (auto flag = alive.lock(); flag && *flag) ReadSource();
  });
  if (watch_id_ == 0) {
    // The host offers no run-loop services.
    CloseSource();
    last_error_ = ENOSYS;
    return nullptr;
  }
  registered_ = true;
  return this;
}

void RunLoopWindow::UnregisterDeviceNotifications(DeviceNotificationHandle notification) {
  if (notification != this || !registered_) return;
  run_loop_->UnwatchFd(watch_id_);
  watch_id_ = 0;
  CloseSource();
  registered_ = false;
}

void RunLoopWindow::SetTimer(WindowHandle window, uint32_t timer_id, uint32_t delay_ms) {
  if (window != this || !created_) return;
  // Setting an id that is already pending cancels the old one-shot first, as SetTimer on Windows
  // replaces a timer with the same id.
  KillTimer(window, timer_id);
  std::weak_ptr<bool> alive = alive_;
  uint64_t timer = run_loop_->StartTimer(delay_ms, [this, alive, timer_id] {
    auto flag = alive.lock();
    if (!flag || !*flag) return;
    // The entry is erased before delivery, because erasing it afterwards would drop an entry that
    // a procedure re-arming the same id had just made.
    timers_.erase(timer_id);
    Deliver(WindowMessage{kWmTimer, timer_id, std::nullopt});
  });
  // A failed start leaves no entry, so that timer never fires.
  if (timer != 0) timers_[timer_id] = timer;
}

void RunLoopWindow::KillTimer(WindowHandle window, uint32_t timer_id) {
  if (window != this) return;
  auto it = timers_.find(timer_id);
  if (it == timers_.end()) return;
  run_loop_->CancelTimer(it->second);
  timers_.erase(it);
}

void RunLoopWindow::StopWatching() {
  if (watch_id_ != 0) run_loop_->UnwatchFd(watch_id_);
  watch_id_ = 0;
  registered_ = false;
}

void RunLoopWindow::Deliver(const WindowMessage& message) {
  if (created_ && procedure_) procedure_(*this, this, message);
}

}  // namespace orvex_core
