/*
 * Supplies the framework's four configuration objects: the start route, page table and light
 * theme; the start-up locale; a back button that pops one route; and fresh toast and loading
 * widgets. kestrelCoreConfig() bundles one new instance of each.
 */
#include "config/kestrel_config.h"

#include <QLocale>

#include <memory>

#include "app_core/app_bar.h"
#include "app_core/router.h"
#include "app_core/sp_util.h"
#include "app_core/toast_widgets.h"
#include "intl/language_intl.h"
#include "router/app_routers.h"
#include "theme/app_theme.h"

namespace orvex {

QString KestrelAppConfig::initialRoute() const {
  return routeName(AppRouters::landing);
}

QList<PageEntry> KestrelAppConfig::pages() const {
  return AppPages::pages();
}

void KestrelAppConfig::applyTheme(QApplication& app) const {
  AppTheme::light(app);
}

AppLocale KestrelIntlConfig::locale() const {
  // startupLocale receives both the stored language string and the system locale and decides
  // between them.
  return startupLocale(SpUtil::getString(QString::fromLatin1(kAppLanguageKey)), QLocale::system());
}

QList<LanguageType> KestrelIntlConfig::supportLanguages() const {
  return {LanguageType::zh, LanguageType::en, LanguageType::ja, LanguageType::de,
          LanguageType::it, LanguageType::fr, LanguageType::es};
}

QWidget* KestrelWidgetConfig::backIcon() const {
  // The click handler looks up the Router singleton only when clicked, so the icon holds no router
  // of its own.
  QWidget* icon = APPBar::svgIcon([] { Router::instance().pop(); });
  icon->setAccessibleName(orvex::tr(LanguageIntl::back));
  return icon;
}

QWidget* KestrelDialogConfig::toastWidget(const QString& message) const {
  // Each call builds a new widget and keeps no pointer to it, so the caller takes it over.
  return new ToastMsgWidget(message);
}

QWidget* KestrelDialogConfig::loadingWidget(const QString& message) const {
  return new ToastLoadingWidget(message);
}

CoreConfig kestrelCoreConfig() {
  return CoreConfig{std::make_shared<KestrelAppConfig>(), std::make_shared<KestrelIntlConfig>(),
                    std::make_shared<KestrelWidgetConfig>(),
                    std::make_shared<KestrelDialogConfig>()};
}

}  // namespace orvex
