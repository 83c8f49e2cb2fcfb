// The watcher's window on Windows: a hidden top-level window of the class
// "OrvexCoreNotificationWindow" (not message-only, so it also receives the
// broadcast device-change messages), registered for USB device interface
// notifications, with user32 timers.
// Thread: the thread that created the window runs its procedure; it must be
// the host's platform thread, whose message loop dispatches to it.
#pragma once

#include <string>
#include <utility>

#include "notification_window.h"

namespace orvex_core {

inline constexpr const wchar_t* kNotificationWindowClass = L"OrvexCoreNotificationWindow";

// Timer of the simulation's fixture watch (the watcher's own timer is 1001).
inline constexpr uint32_t kFixturePollTimerId = 1002;
inline constexpr uint32_t kFixturePollIntervalMs = 250;

class Win32NotificationWindow final : public NotificationWindow {
 public:
  Win32NotificationWindow() = default;
  // In the simulation the window also watches the fixture file: each time it
  // finds the file rewritten (or gone, or back) it hands the procedure one
  // DBT_DEVNODES_CHANGED message, as a device change would. Checked every
  // kFixturePollIntervalMs on the window's own timer: the host's message loop
  // waits on nothing but messages.
  explicit Win32NotificationWindow(std::string fixture_path)
      : fixture_path_(std::move(fixture_path)) {}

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
  std::string fixture_path_;  // empty outside the simulation
  uint32_t last_error_ = 0;
};

}  // namespace orvex_core
