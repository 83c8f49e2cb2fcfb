// The window operations the device-change watcher needs, as a small interface
// of our own: a hidden window whose procedure receives device-change and timer
// messages, a registration for USB device notifications, and one-shot timers
// identified by a number.
//
// Messages use the Windows numbers, so the watcher's procedure is the same for
// every backend. Backends: Win32 (a real hidden window, user32), Linux (the
// host's run loop with a udev monitor, or an inotify watch on the simulation's
// fixture file), and the tests' fake clock.
//
// Thread: everything, including every call of the procedure, happens on the
// host's platform thread. The procedure is never called from inside one of the
// operations below, except that DestroyHiddenWindow may not call it at all.
#pragma once

#include <cstdint>
#include <optional>

namespace orvex_core {

inline constexpr uint32_t kWmDeviceChange = 0x0219;
inline constexpr uint32_t kWmTimer = 0x0113;

// wParam values of kWmDeviceChange.
inline constexpr uint64_t kDbtDevNodesChanged = 0x0007;
inline constexpr uint64_t kDbtDeviceArrival = 0x8000;
inline constexpr uint64_t kDbtDeviceQueryRemove = 0x8001;
inline constexpr uint64_t kDbtDeviceRemoveComplete = 0x8004;

// Device types of the broadcast header (dbch_devicetype).
inline constexpr uint32_t kDbtDevTypVolume = 2;
inline constexpr uint32_t kDbtDevTypPort = 3;
inline constexpr uint32_t kDbtDevTypDeviceInterface = 5;

struct WindowMessage {
  uint32_t message = 0;
  uint64_t wparam = 0;
  // The device type of the broadcast header lParam points to; empty when
  // lParam is null.
  std::optional<uint32_t> header_device_type;
};

// Opaque handles; null means "none".
using WindowHandle = void*;
using DeviceNotificationHandle = void*;

class NotificationWindow;

// The window procedure: called for every message the window receives.
using WindowProcedure = void (*)(NotificationWindow& windows, WindowHandle window,
                                 const WindowMessage& message);

class NotificationWindow {
 public:
  virtual ~NotificationWindow() = default;

  // Registers the window class (an existing registration serves as well) and
  // creates the hidden window; `creation_parameter` is passed to the platform
  // as the creation parameter. Null on failure (see LastErrorCode).
  virtual WindowHandle CreateHiddenWindow(WindowProcedure procedure, void* creation_parameter) = 0;
  // Destroys the window; pending timers die with it.
  virtual void DestroyHiddenWindow(WindowHandle window) = 0;

  // The window's user-data slot; null until set.
  virtual void SetUserData(WindowHandle window, void* user_data) = 0;
  [[nodiscard]] virtual void* UserData(WindowHandle window) const = 0;

  // Registers `window` for USB device interface arrival and removal
  // notifications. Null on failure (see LastErrorCode).
  virtual DeviceNotificationHandle RegisterDeviceNotifications(WindowHandle window) = 0;
  virtual void UnregisterDeviceNotifications(DeviceNotificationHandle notification) = 0;

  // A timer that delivers kWmTimer with wparam `timer_id` to `window` after
  // `delay_ms`. Setting an existing id restarts it; killing a timer that is not
  // running is harmless.
  virtual void SetTimer(WindowHandle window, uint32_t timer_id, uint32_t delay_ms) = 0;
  virtual void KillTimer(WindowHandle window, uint32_t timer_id) = 0;

  // The system error code of the last failed operation above.
  [[nodiscard]] virtual uint32_t LastErrorCode() const = 0;
};

}  // namespace orvex_core
