#include "platform/win32/win32_notification_window.h"

// clang-format off
#include <windows.h>
#include <dbt.h>
// clang-format on

#include <exception>
#include <string>

#include "console.h"

namespace orvex_core {

namespace {

// Writes what a catch-all caught as a diagnostic line ("<where>: <what>").
// Call only inside a catch block; never throws.
void TraceCaught(const char* where) noexcept {
  try {
    std::string what = "unknown exception";
    try {
      throw;
    } catch (const std::exception& error) {
      what = error.what();
    } catch (...) {
    }
    ConsoleLine(std::string(where) + ": " + what);
  } catch (...) {
  }
}

constexpr GUID kUsbDeviceInterface = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

// Where the window finds its backend: a window property, set right after
// creation (the messages the watcher handles cannot arrive earlier).
constexpr const wchar_t* kBackendProperty = L"OrvexCoreNotificationBackend";

static_assert(sizeof(void*) != 8 || sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) == 32);

// What the fixture watch compares: a rewrite changes the write time or the
// size, a replacement by rename the creation time too.
struct FileState {
  bool exists = false;
  FILETIME created{};
  FILETIME written{};
  DWORD size_high = 0;
  DWORD size_low = 0;

  static FileState Of(const std::string& path) {
    FileState state;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // The narrow path, as the fixture backend opens it.
    if (GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
      state.exists = true;
      state.created = data.ftCreationTime;
      state.written = data.ftLastWriteTime;
      state.size_high = data.nFileSizeHigh;
      state.size_low = data.nFileSizeLow;
    }
    return state;
  }
  bool operator==(const FileState& other) const {
    auto same = [](const FILETIME& a, const FILETIME& b) {
      return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
    };
    return exists == other.exists && same(created, other.created) && same(written, other.written) &&
           size_high == other.size_high && size_low == other.size_low;
  }
};

struct Binding {
  NotificationWindow* backend;
  WindowProcedure procedure;
  std::string fixture_path;  // empty: no fixture watch
  FileState fixture_state;
};

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* binding = static_cast<Binding*>(GetPropW(hwnd, kBackendProperty));
  if (binding && binding->procedure && message == WM_TIMER && wparam == kFixturePollTimerId &&
      !binding->fixture_path.empty()) {
    try {
      FileState now = FileState::Of(binding->fixture_path);
      if (!(now == binding->fixture_state)) {
        binding->fixture_state = now;
        binding->procedure(*binding->backend, hwnd,
                           WindowMessage{kWmDeviceChange, kDbtDevNodesChanged, std::nullopt});
      }
    } catch (...) {
      TraceCaught("Fixture poll failed");
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  if (binding && binding->procedure) {
    WindowMessage translated{static_cast<uint32_t>(message), static_cast<uint64_t>(wparam),
                             std::nullopt};
    // Only arrival and removal carry a broadcast header worth reading; other
    // device-change codes may pass an lParam that is no header.
    if (message == WM_DEVICECHANGE && lparam != 0 &&
        (wparam == DBT_DEVICEARRIVAL || wparam == DBT_DEVICEREMOVECOMPLETE)) {
      translated.header_device_type =
          reinterpret_cast<const DEV_BROADCAST_HDR*>(lparam)->dbch_devicetype;
    }
    // The system's dispatch called us: nothing may unwind into it.
    try {
      binding->procedure(*binding->backend, hwnd, translated);
    } catch (...) {
      TraceCaught("Window message handling failed");
    }
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

WindowHandle Win32NotificationWindow::CreateHiddenWindow(WindowProcedure procedure,
                                                         void* creation_parameter) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = &WindowProc;
  window_class.hInstance = instance;
  window_class.lpszClassName = kNotificationWindowClass;
  // A class left registered by an earlier instance serves as well.
  RegisterClassW(&window_class);
  HWND hwnd = CreateWindowExW(0, kNotificationWindowClass, L"", 0, 0, 0, 0, 0, nullptr, nullptr,
                              instance, creation_parameter);
  if (!hwnd) {
    last_error_ = GetLastError();
    return nullptr;
  }
  auto* binding = new Binding{this, procedure, fixture_path_, {}};
  SetPropW(hwnd, kBackendProperty, binding);
  if (!fixture_path_.empty()) {
    binding->fixture_state = FileState::Of(fixture_path_);
    ::SetTimer(hwnd, kFixturePollTimerId, kFixturePollIntervalMs, nullptr);
  }
  return hwnd;
}

void Win32NotificationWindow::DestroyHiddenWindow(WindowHandle window) {
  auto hwnd = static_cast<HWND>(window);
  delete static_cast<Binding*>(RemovePropW(hwnd, kBackendProperty));
  DestroyWindow(hwnd);
  // The procedure lives in this library: a class left registered would point
  // into unloaded code once the host unloads it. Fails harmlessly while
  // another window of the class exists.
  UnregisterClassW(kNotificationWindowClass, GetModuleHandleW(nullptr));
}

void Win32NotificationWindow::SetUserData(WindowHandle window, void* user_data) {
  SetWindowLongPtrW(static_cast<HWND>(window), GWLP_USERDATA,
                    reinterpret_cast<LONG_PTR>(user_data));
}

void* Win32NotificationWindow::UserData(WindowHandle window) const {
  return reinterpret_cast<void*>(GetWindowLongPtrW(static_cast<HWND>(window), GWLP_USERDATA));
}

DeviceNotificationHandle Win32NotificationWindow::RegisterDeviceNotifications(WindowHandle window) {
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof(filter);
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_reserved = 0;
  filter.dbcc_classguid = kUsbDeviceInterface;
  HDEVNOTIFY notification =
      RegisterDeviceNotificationW(static_cast<HWND>(window), &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  if (!notification) last_error_ = GetLastError();
  return notification;
}

void Win32NotificationWindow::UnregisterDeviceNotifications(DeviceNotificationHandle notification) {
  UnregisterDeviceNotification(static_cast<HDEVNOTIFY>(notification));
}

void Win32NotificationWindow::SetTimer(WindowHandle window, uint32_t timer_id, uint32_t delay_ms) {
  ::SetTimer(static_cast<HWND>(window), timer_id, delay_ms, nullptr);
}

void Win32NotificationWindow::KillTimer(WindowHandle window, uint32_t timer_id) {
  ::KillTimer(static_cast<HWND>(window), timer_id);
}

}  // namespace orvex_core
