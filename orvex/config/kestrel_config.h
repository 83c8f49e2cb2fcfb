// The application's configuration classes, handed to the framework at start.
//
// KestrelAppConfig: the 1920 x 1080 design canvas, the title "Pivora", the
// route table starting at "/landing", the theme.
// KestrelIntlConfig: the supported languages (zh, en, ja, de, it, fr, es) and
// the start-up locale: the stored "SpKeys.app_language" mapped to zh, ja, de,
// it, fr, es or else en; without one the system locale.
// KestrelWidgetConfig: the standard back button (goes back one route).
// KestrelDialogConfig: the toast and loading contents (ToastMsgWidget,
// ToastLoadingWidget) and the default notification style.
#pragma once

#include "app_core/app_config.h"

namespace orvex {

class KestrelAppConfig final : public AppConfig {
 public:
  [[nodiscard]] QSize designSize() const override { return {1920, 1080}; }
  [[nodiscard]] QString title() const override { return QStringLiteral("Pivora"); }
  [[nodiscard]] QString initialRoute() const override;
  [[nodiscard]] QList<PageEntry> pages() const override;
  void applyTheme(QApplication& app) const override;
};

class KestrelIntlConfig final : public IntlConfig {
 public:
  [[nodiscard]] AppLocale locale() const override;
  [[nodiscard]] QList<LanguageType> supportLanguages() const override;
};

class KestrelWidgetConfig final : public WidgetConfig {
 public:
  [[nodiscard]] QWidget* backIcon() const override;
};

class KestrelDialogConfig final : public DialogConfig {
 public:
  [[nodiscard]] NotifyStyle notifyStyle() const override { return {}; }
  [[nodiscard]] QWidget* toastWidget(const QString& message) const override;
  [[nodiscard]] QWidget* loadingWidget(const QString& message) const override;
};

// The CoreConfig main() hands to prepareRunApp().
[[nodiscard]] CoreConfig kestrelCoreConfig();

}  // namespace orvex
