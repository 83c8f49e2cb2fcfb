// Pivora: the desktop camera application.
#include <QApplication>
#include <QCoreApplication>
#include <QMap>
#include <QStringList>

#include <cstdio>
#include <optional>
#include <string_view>

#include "app_core/app_setup.h"
#include "app_core/router.h"
#include "base/trace.h"
#include "cli/cli_main.h"
#include "cli/cli_request.h"
#include "config/kestrel_config.h"
#include "host/runtime/host_runtime.h"
#include "intl/language_intl.h"
#include "log_manager/log.h"
#include "log_manager/platform_info.h"
#include "sdk/orvex_core_platform.h"

namespace {

// The native host's part: load the device plugin beside the program and give
// its channel's application end to the SDK. Without the plugin the app runs
// with no devices (every device query fails and is traced).
// The runtime is never deleted: the SDK's channel client is a process-wide
// object that talks through the runtime's messenger until the process ends.
void loadPlugins() {
  auto* runtime = new host::HostRuntime();
  runtime->setTraceFunction([](const QString& line) { orvex::trace(line); });
  if (const auto error =
          runtime->loadPlugin(QStringLiteral("orvex_core_plugin"),
                              QStringLiteral("OrvexCorePluginRegisterWithRegistrar"))) {
    const QString message = QStringLiteral("Loading orvex_core_plugin failed: ") + *error;
    orvex::traceError(message);  // the console (the log is not open yet)
    // The log opens during the app's first steps: the failure goes there when
    // the first screen is up.
    auto* once = new QMetaObject::Connection;
    *once =
        QObject::connect(&orvex::Router::instance(), &orvex::Router::routeReady, [message, once] {
          QObject::disconnect(*once);
          delete once;
          orvex::traceError(message);
        });
    // Calls on its channel fail at once (a missing plugin) rather than wait.
    runtime->markChannelUnserved("orvex_core");
  }
  orvex::OrvexCorePlatform::setDefaultMessenger(runtime->messenger());
}

constexpr const char* kVersion = "1.0.0";

// `orvex --version` and `orvex --help` answer on stdout and open no window.
// Returns the exit code when an argument asked for one of them.
std::optional<int> answerInformationOptions(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    if (argument == "--version" || argument == "-v") {
      std::printf("orvex (Pivora) %s\n", kVersion);
      return 0;
    }
    if (argument == "--help" || argument == "-h") {
      std::fputs(orvex::cli::helpText(QString()).toUtf8().constData(), stdout);
      return 0;
    }
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  const bool commandLine = argc > 1 && orvex::cli::isSubcommand(QString::fromLocal8Bit(argv[1]));
  if (!commandLine) {
    if (const auto answered = answerInformationOptions(argc, argv)) return *answered;
  }

  // Only these modules (and "storage", which the logger adds itself) are written.
  const QStringList modules = {"UI",           "Device",        "AppCore.app",
                               "AppCore.net",  "AppCore.utils", "AppCore.widgets",
                               "AppCore.routa"};
  QMap<QString, bool> switches;
  for (const QString& module : modules) switches.insert(module, true);
  orvex::Log::logModuleSwitches(switches);

  // Who we are: the preference store's name and the log header's entries.
  QCoreApplication::setOrganizationName(QStringLiteral("Pivora"));
  QCoreApplication::setApplicationName(QStringLiteral("Pivora"));
  QCoreApplication::setApplicationVersion(QString::fromLatin1(kVersion));
  // Lets the desktop match the window to the menu entry and its icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("org.pivora.Pivora"));
  orvex::setPackageInfo({QStringLiteral("Pivora"), QStringLiteral("orvex"),
                         QString::fromLatin1(kVersion), QStringLiteral("15")});
  orvex::registerLanguageIntl();

  if (commandLine) return orvex::cli::runCommandLine(argc, argv, loadPlugins);
  return orvex::prepareRunApp(argc, argv, orvex::kestrelCoreConfig(),
                              [](QApplication&) { loadPlugins(); });
}
