// Keeps the display awake while the app runs.
//
// Windows: SetThreadExecutionState (display and system required, continuous).
// Linux: org.freedesktop.ScreenSaver.Inhibit on the session bus; the cookie is
// kept until enable(false) or the end of the process (the bus drops the
// inhibition when the process goes). Without a session bus, or without a
// screen saver service on it, a trace line says so and the app carries on.
// The D-Bus call runs on a worker thread: connecting to the bus never delays
// the UI.
// Thread: enable() from the GUI thread; traces come from the worker.
#pragma once

namespace orvex {

class KeepAwake final {
 public:
  KeepAwake() = delete;

  // Requests (true) or releases (false) the keep-awake state. A request while
  // one is held changes nothing. Never fails towards the caller.
  static void enable(bool on);

  // Whether the platform granted the request (Linux: a cookie is held).
  [[nodiscard]] static bool isHeld();
};

}  // namespace orvex
