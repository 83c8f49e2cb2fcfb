// The app-wide tap throttle.
//
// There is one throttle for the whole app (tag "default", window 500 ms): the
// first throttled call anywhere runs at once and closes the throttle; every
// throttled call anywhere during the next 500 ms (TimeSource) is dropped,
// whichever control it comes from. Taps that must never be dropped (album grid
// cells, the zoom button) bypass it (AppGesture with throttle off).
// Thread: GUI thread.
#pragma once

#include <QString>

#include <chrono>
#include <functional>

namespace orvex {

class EasyThrottle final {
 public:
  EasyThrottle() = delete;

  static constexpr std::chrono::milliseconds kWindow{500};
  static inline const QString kTag = QStringLiteral("default");

  // Runs `callback` now unless the throttle is closed. Returns true when the
  // call was dropped.
  static bool throttle(const std::function<void()>& callback);
  // A tap handler that goes through throttle().
  [[nodiscard]] static std::function<void()> tapThrottle(std::function<void()> onTap);

  // Whether a call now would be dropped.
  [[nodiscard]] static bool isClosed();
};

}  // namespace orvex
