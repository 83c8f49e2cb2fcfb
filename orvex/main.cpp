// Pivora: the desktop camera application.
#include <QCoreApplication>
#include <QMap>
#include <QStringList>

#include "app_core/app_setup.h"
#include "config/kestrel_config.h"
#include "intl/language_intl.h"
#include "log_manager/log.h"
#include "log_manager/platform_info.h"

int main(int argc, char** argv) {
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
  QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
  orvex::setPackageInfo({QStringLiteral("Pivora"), QStringLiteral("orvex"), QStringLiteral("1.0.0"),
                         QStringLiteral("15")});
  orvex::registerLanguageIntl();

  return orvex::prepareRunApp(argc, argv, orvex::kestrelCoreConfig());
}
