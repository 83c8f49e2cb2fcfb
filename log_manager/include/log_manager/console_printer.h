// The console printer of debug output.
//
// print() writes a line to standard output. Throttled (the application turns
// it on at start-up), lines are queued and released in bursts of at most
// kBurstChars characters, one burst per second, so a burst of log lines does
// not flood a slow console; unthrottled, each line is written at once.
// Thread: print() from any thread; bursts are released on the thread that
// owns the QCoreApplication. Switched off, print() drops every line: the
// command line keeps standard output for its own answers (the log file still
// gets the lines).
#pragma once

#include <QString>

#include <functional>

namespace orvex {

class ConsolePrinter final {
 public:
  ConsolePrinter() = delete;

  static constexpr int kBurstChars = 12 * 1024;

  static void print(const QString& line);
  static void setThrottled(bool throttled);
  [[nodiscard]] static bool isThrottled();
  // On at start; off drops queued and later lines.
  static void setEnabled(bool enabled);
};

}  // namespace orvex
