// Start-up: from main() to the first screen.
//
// prepareRunApp() is all main() calls after building the configuration. It
// makes the guarded zone (an error that escapes an un-awaited asynchronous
// step is swallowed: no message, no log line, the app goes on), creates the
// application object, makes the console printer throttled, lets the host
// program load its plugins, runs startApp() and then the event loop, and
// returns the exit code.
//
// startApp(): AppSetup::initApp, AppRunner::beforeRun (the window, shown),
// MyApp put into the window and started at the initial route, then
// AppRunner::afterRun (not awaited). Tests run it inside their own
// QApplication.
//
// Set ORVEX_STARTUP_PROBE to a route name ("/home") to have one line printed
// when that route's screen has painted its first frame:
//   startup-probe route=/home elapsed_ms=123 title=Pivora size=1080x650 min=820x540
// (elapsed since prepareRunApp began). With ORVEX_STARTUP_PROBE_TEXT set, a
// second line follows once a label of the window shows that text:
//   startup-probe text=No device elapsed_ms=456
// With ORVEX_STARTUP_PROBE_QUIT=1 the app then quits (after the last line
// asked for). The start-up benchmark and tests use it.
// Thread: GUI thread.
#pragma once

#include <QSize>

#include <functional>

#include <qcoro/qcorotask.h>

#include "app_core/app_config.h"
#include "app_core/overlay_service.h"

namespace orvex {

// `host` runs once the application object exists, before the start-up body:
// the native host program's part (loading its plugins).
int prepareRunApp(int& argc, char** argv, CoreConfig config,
                  const std::function<void(QApplication& app)>& host = {});
QCoro::Task<> startApp(CoreConfig config);
// The guarded zone's handler: failures that escape spawn()ed tasks are
// swallowed without a trace (prepareRunApp installs it first).
void installGuardedZone();

class AppSetup final {
 public:
  AppSetup() = delete;

  // appConfig, keep-awake, dialog defaults, system settings and preferences
  // (awaited), app information and the logger's device-information switch
  // (not awaited), then the trace hook.
  static QCoro::Task<> initApp(CoreConfig config);
  // The application's defaults of the overlay service.
  [[nodiscard]] static DialogDefaults dialogDefaults();
  // Sends every trace line to the logger, module "AppCore.routa" (debug,
  // error when flagged), with the caller of trace() as the line's caller.
  static void installTraceHook();
};

class AppRunner final {
 public:
  AppRunner() = delete;

  static constexpr QSize kWindowSize{1080, 650};
  static constexpr QSize kMinimumWindowSize{820, 540};

  // Creates the window (AppWindow), leaves full screen, maximised or
  // minimised state, sizes it, centres it on its screen, shows and focuses it.
  static QCoro::Task<> beforeRun();
  // Asks again to keep the display awake.
  static void afterRun();
};

// Tests: the in-process part of the probe (see above) for `route`.
void installStartupProbe(const QString& route, bool quit);

}  // namespace orvex
