// The watcher's window on Windows: a hidden top-level window of the class
// "OrvexCoreNotificationWindow" (not message-only, so it also receives the
// broadcast device-change messages), registered for USB device interface
// notifications, with user32 timers.
// Thread: the thread that created the window runs its procedure; it must be
// the host's platform thread, whose message loop dispatches to it.
#pragma once

#include "notification_window.h"

namespace orvex_core {

inline constexpr const wchar_t* kNotificationWindowClass = L"OrvexCoreNotificationWindow";

class Win32NotificationWindow final : public NotificationWindow {
 public:
  WindowHandle CreateHiddenWindow(WindowProcedure procedure, void* creation_parameter) override;
  void DestroyHiddenWindow(WindowHandle window) override;
  void SetUserData(WindowHandle window, void* user_data) override;
  [[nodiscard]] void* UserData(WindowHandle window) const override;
  DeviceNotificationHandle RegisterDeviceNotifications(WindowHandle window) override;
  void UnregisterDeviceNotifications(DeviceNotificationHandle notification) override;
  void SetTimer(WindowHandle window, uint32_t timer_id, uint32_t delay_ms) override;
  void KillTimer(WindowHandle window, uint32_t timer_id) override;
  [[nodiscard]] uint32_t LastErrorCode() const override { return last_error_; }

 private:
  uint32_t last_error_ = 0;
};

}  // namespace orvex_core
