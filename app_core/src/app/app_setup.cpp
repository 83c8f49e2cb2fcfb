/*
 * Drives application start-up. prepareRunApp builds the QApplication, may install a startup probe
 * driven by environment variables, spawns startApp and runs the event loop. startApp awaits
 * initApp (config, overlay defaults, system settings and preferences) and then beforeRun (window
 * creation and placement). It then puts MyApp into the window and pushes its first route. The
 * probes print times from the shared start clock, which prepareRunApp starts first.
 */
#include "app_core/app_setup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

#include "app_core/app_info.h"
#include "app_core/app_window.h"
#include "app_core/keep_awake.h"
#include "app_core/my_app.h"
#include "app_core/router.h"
#include "app_core/sp_util.h"
#include "app_core/system_setting.h"
#include "base/guarded.h"
#include "base/trace.h"
#include "log_manager/console_printer.h"
#include "log_manager/log.h"

namespace orvex {
namespace {

// A function-local static, so every caller shares one clock; it stays invalid until started.
QElapsedTimer& startClock() {
  static QElapsedTimer clock;
  return clock;
}

// Prints the probe's text line once a visible label of the window shows
// `text`, looking every 20 ms.
void probeForText(const QString& text, bool quit) {
  // The timer is parented to qApp and keeps polling, even while no window exists, until the text
  // appears.
  auto* poll = new QTimer(qApp);
  QObject::connect(poll, &QTimer::timeout, poll, [poll, text, quit] {
    AppWindow* window = AppWindow::instance();
    if (window == nullptr) return;
    const QList<QLabel*> labels = window->findChildren<QLabel*>();
    const bool shown = std::any_of(labels.begin(), labels.end(), [&](const QLabel* label) {
      return label->isVisible() && label->text() == text;
    });
    if (!shown) return;
    // deleteLater, not delete, because this lambda is running inside the timer's own timeout.
    poll->deleteLater();
    std::fprintf(stdout, "startup-probe text=%s elapsed_ms=%lld\n", text.toUtf8().constData(),
                 static_cast<long long>(startClock().elapsed()));
    std::fflush(stdout);
    if (quit) QCoreApplication::quit();
  });
  poll->start(20);
}

}  // namespace

void installStartupProbe(const QString& route, bool quit) {
  // Starts the clock only if prepareRunApp has not, so times called from there still count from
  // its start.
  if (!startClock().isValid()) startClock().start();
  QObject::connect(&Router::instance(), &Router::routeReady, &Router::instance(),
                   [route, quit](const RouteInfo& info) {
                     // Other routes are ignored; the connection stays, so each later arrival of
                     // this route prints again.
                     if (info.name != route) return;
                     AppWindow* window = AppWindow::instance();
                     // With no window the window fields print empty or 0, e.g. size=0x0 min=0x0.
                     const QString line = QStringLiteral(
                                              "startup-probe route=%1 elapsed_ms=%2 title=%3 "
                                              "size=%4x%5 min=%6x%7")
                                              .arg(info.name)
                                              .arg(startClock().elapsed())
                                              .arg(window ? window->windowTitle() : QString())
                                              .arg(window ? window->width() : 0)
                                              .arg(window ? window->height() : 0)
                                              .arg(window ? window->minimumWidth() : 0)
                                              .arg(window ? window->minimumHeight() : 0);
                     std::fprintf(stdout, "%s\n", line.toUtf8().constData());
                     std::fflush(stdout);
                     // When this is unset the probe ends at the route; otherwise it waits for a
                     // visible label with this text before printing and quitting.
                     const QString text = qEnvironmentVariable("ORVEX_STARTUP_PROBE_TEXT");
                     if (text.isEmpty()) {
                       if (quit) QCoreApplication::quit();
                       return;
                     }
                     probeForText(text, quit);
                   });
}

void installGuardedZone() {
  // An uncaught failure of an asynchronous step is swallowed: no message, no
  // log line, the app goes on.
  setUncaughtHandler([](const QString&) {});
}

int prepareRunApp(int& argc, char** argv, CoreConfig config,
                  const std::function<void(QApplication& app)>& host) {
  startClock().start();
  installGuardedZone();
  QApplication app(argc, argv);
  ConsolePrinter::setThrottled(true);
  if (host) host(app);
  const QString probe = qEnvironmentVariable("ORVEX_STARTUP_PROBE");
  if (!probe.isEmpty()) {
    installStartupProbe(probe, qEnvironmentVariable("ORVEX_STARTUP_PROBE_QUIT") == "1");
  }
  // Spawned before exec(), so its awaited steps are resumed by the event loop that exec() runs.
  spawn(startApp(std::move(config)));
  const int code = app.exec();
  // instance() is a QPointer, so if the window is already gone it is null and the delete does
  // nothing.
  delete AppWindow::instance();
  return code;
}

QCoro::Task<> startApp(CoreConfig config) {
  co_await AppSetup::initApp(std::move(config));
  co_await AppRunner::beforeRun();
  AppWindow* window = AppWindow::instance();
  auto* root = new MyApp(window);
  // A layout is added only when the window has none; otherwise root is just parented to the
  // window.
  if (window->layout() == nullptr) {
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(root);
  }
  root->show();
  root->start();
  AppRunner::afterRun();
}

// The overlay service falls back to these for any dialog option left unset: back does not close a
// dialog, a mask click does.
DialogDefaults AppSetup::dialogDefaults() {
  DialogDefaults defaults;
  defaults.alignment = Qt::AlignCenter;
  defaults.animation = DialogAnimation::automatic;  // fade centred, slide otherwise
  defaults.animationTimeMs = 200;
  defaults.clickMaskDismiss = true;
  defaults.backDismiss = false;
  defaults.animateCloseWithRoute = false;
  return defaults;
}

void AppSetup::installTraceHook() {
  setTraceFunction([](const QString& text, bool isError) {
    const QString module = QStringLiteral("AppCore.routa");
    const CallerInfo caller = logInfo(traceCaller());
    if (isError) {
      Log::e(module, text, caller);
    } else {
      Log::d(module, text, caller);
    }
  });
}

QCoro::Task<> AppSetup::initApp(CoreConfig config) {
  setAppConfig(std::move(config));
  KeepAwake::enable(true);
  OverlayService::instance().setDefaults(dialogDefaults());
  // Both tasks are created before either is awaited, so their work can overlap; the awaits only
  // fix the order of collection.
  QCoro::Task<> system = SystemSetting::init();
  QCoro::Task<> preferences = SpUtil::init();
  co_await std::move(system);
  co_await std::move(preferences);
  // Not awaited, so initApp goes on without waiting for them.
  spawn(AppInfo::init());
  spawn(Log::enableDeviceInfo());
  installTraceHook();
}

QCoro::Task<> AppRunner::beforeRun() {
  // The window service's initialisation.
  AppWindow* window = AppWindow::instance();
  // A window made earlier is reused; a new one registers itself as the instance in its
  // constructor.
  if (!window) window = new AppWindow();
  window->setWindowTitle(appConfig().app->title());
  // Ready to show: leave full screen, maximised or minimised state first.
  if (window->windowState() & (Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized)) {
    window->setWindowState(Qt::WindowNoState);
  }
  window->setMinimumSize(kMinimumWindowSize);
  window->resize(kWindowSize);
  // With no screen at all the window keeps its default position.
  QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (screen) {
    const QRect available = screen->availableGeometry();
    // Centers by kWindowSize rather than the current size, e.g. an available center (960,540) and
    // a size of 800x600 give a top-left of (560,240).
    window->move(available.center() - QPoint(kWindowSize.width() / 2, kWindowSize.height() / 2));
  }
  window->show();
  window->raise();
  window->activateWindow();
  co_return;
}

void AppRunner::afterRun() {
  KeepAwake::enable(true);
}

}  // namespace orvex
