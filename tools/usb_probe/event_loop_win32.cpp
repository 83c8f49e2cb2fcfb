// The Windows event loop: the thread's message queue. Posted tasks travel as
// one wake-up message to a message-only window of our own; every other
// message (the plugin's hidden window, its user32 timers) is dispatched as
// any message loop would.
// clang-format off
#include <windows.h>
// clang-format on

#include <deque>
#include <exception>

#include "event_loop.h"

namespace usb_probe {
namespace {

constexpr const wchar_t* kWindowClass = L"OrvexUsbProbeHostWindow";
// Private message numbers in the WM_APP range: one drains posted tasks, the other ends the current
// RunUntil.
constexpr UINT kWakeMessage = WM_APP + 1;
constexpr UINT kQuitMessage = WM_APP + 2;

// The window OnConsoleControl posts to; only the loop that set it clears it again.
HWND g_interrupt_window = nullptr;

// Handles Ctrl+C, Ctrl+Break and console close; any other event returns FALSE so the next handler
// in the chain sees it.
BOOL WINAPI OnConsoleControl(DWORD control) {
  if (control != CTRL_C_EVENT && control != CTRL_BREAK_EVENT && control != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  // Runs on a thread of its own: PostMessageW is safe from any thread.
  if (g_interrupt_window) PostMessageW(g_interrupt_window, kQuitMessage, 0, 0);
  return TRUE;
}

class Win32EventLoop final : public EventLoop {
 public:
  // A message-only window receives posted messages without being shown; storing this in
  // GWLP_USERDATA lets the static WindowProc reach the loop. If creation fails, window_ stays null
  // and no wake-up or interrupt message is posted.
  Win32EventLoop() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = &Win32EventLoop::WindowProc;
    window_class.hInstance = instance;
    window_class.lpszClassName = kWindowClass;
    RegisterClassW(&window_class);
    window_ = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                              nullptr);
    if (window_) SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }

  // Removes the console handler only when this loop is the one it posts to.
  ~Win32EventLoop() override {
    if (g_interrupt_window == window_) {
      SetConsoleCtrlHandler(&OnConsoleControl, FALSE);
      g_interrupt_window = nullptr;
    }
    if (window_) DestroyWindow(window_);
    UnregisterClassW(kWindowClass, GetModuleHandleW(nullptr));
  }

  void Post(std::function<void()> task) override {
    tasks_.push_back(std::move(task));
    ScheduleDrain();
  }

  // All waiting messages are dispatched before the loop sleeps. Example: timeout_ms 100 with 30 ms
  // elapsed waits at most 70 ms for the next message.
  bool RunUntil(const std::function<bool()>& done, uint32_t timeout_ms) override {
    quit_ = false;
    const ULONGLONG start = GetTickCount64();
    while (!quit_ && !done()) {
      MSG message;
      if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        // WM_QUIT, from a PostQuitMessage anywhere on this thread, ends the run and is consumed,
        // not dispatched.
        if (message.message == WM_QUIT) {
          quit_ = true;
          break;
        }
        TranslateMessage(&message);
        try {
          DispatchMessageW(&message);
        } catch (...) {
          if (on_escaped_exception) on_escaped_exception("window message");
        }
        continue;
      }
      DWORD wait = INFINITE;
      if (timeout_ms != 0) {
        ULONGLONG elapsed = GetTickCount64() - start;
        if (elapsed >= timeout_ms) return done();
        wait = static_cast<DWORD>(timeout_ms - elapsed);
      }
      // MWMO_INPUTAVAILABLE makes the wait return at once when input is already in the queue, not
      // only when new input arrives.
      MsgWaitForMultipleObjectsEx(0, nullptr, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
    return done();
  }

  void Quit() override { quit_ = true; }

  void QuitOnInterrupt() override {
    if (!window_ || g_interrupt_window) return;
    g_interrupt_window = window_;
    SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
  }

  [[nodiscard]] bool OffersRunLoopServices() const override { return false; }
  uint64_t WatchFd(int, std::function<void()>) override { return 0; }
  void UnwatchFd(uint64_t) override {}
  uint64_t StartTimer(uint32_t, std::function<void()>) override { return 0; }
  void CancelTimer(uint64_t) override {}

 private:
  // Messages that arrive before the user-data pointer is set see a null self and go to
  // DefWindowProcW.
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<Win32EventLoop*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && message == kWakeMessage) {
      self->Drain();
      return 0;
    }
    if (self && message == kQuitMessage) {
      self->quit_ = true;
      return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  // At most one wake-up message is in flight; if PostMessageW fails, drain_scheduled_ stays false
  // so the next Post tries again.
  void ScheduleDrain() {
    if (drain_scheduled_ || !window_) return;
    drain_scheduled_ = PostMessageW(window_, kWakeMessage, 0, 0) != FALSE;
  }

  void Drain() {
    // Cleared first so that a task calling Post arms a fresh wake-up.
    drain_scheduled_ = false;
    // Tasks posted meanwhile wait for the next wake-up, behind the window
    // messages that arrived in between.
    for (std::size_t count = tasks_.size(); count > 0 && !tasks_.empty() && !quit_; --count) {
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      try {
        task();
      } catch (...) {
        if (on_escaped_exception) on_escaped_exception("task");
      }
    }
    // Tasks posted during the drain, or left when Quit stopped it, get a new wake-up message.
    if (!tasks_.empty()) ScheduleDrain();
  }

  HWND window_ = nullptr;
  std::deque<std::function<void()>> tasks_;
  bool drain_scheduled_ = false;
  bool quit_ = false;
};

}  // namespace

std::unique_ptr<EventLoop> CreateEventLoop() {
  return std::make_unique<Win32EventLoop>();
}

}  // namespace usb_probe
