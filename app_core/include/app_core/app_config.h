// The application's fixed configuration, as the framework sees it.
//
// main() builds one CoreConfig from the application's concrete classes and
// hands it to prepareRunApp(), which stores it in appConfig() before anything
// else runs. The classes carry no state: each is a set of getters with the
// framework's defaults, which the application overrides.
// Thread: set once on the GUI thread at start-up; read from anywhere after.
#pragma once

#include <QColor>
#include <QList>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>

#include "app_core/translations_service.h"

class QApplication;
class QWidget;

namespace orvex {

struct RouteInfo;

// One entry of the route table: a route name and the factory of its screen.
// The factory runs when the route is opened, with the route's name and
// arguments; controllers it registers (Controllers::put) belong to that route.
struct PageEntry {
  QString name;
  std::function<QWidget*(const RouteInfo& route)> page;
};

enum class Orientation { portraitUp, portraitDown, landscapeLeft, landscapeRight };

class AppConfig {
 public:
  virtual ~AppConfig() = default;
  // The orientations the app allows (portrait, upright).
  [[nodiscard]] virtual QList<Orientation> preferredOrientations() const {
    return {Orientation::portraitUp};
  }
  // The design canvas of every screen; the scaling helpers map it to the window.
  [[nodiscard]] virtual QSize designSize() const { return {1920, 1080}; }
  // The root app's title (also the window title).
  [[nodiscard]] virtual QString title() const { return {}; }
  // The route the root app starts at, and the route table.
  [[nodiscard]] virtual QString initialRoute() const { return QStringLiteral("/"); }
  [[nodiscard]] virtual QList<PageEntry> pages() const { return {}; }
  // Applies the app's theme (palette, fonts) to the application object.
  virtual void applyTheme(QApplication& /*app*/) const {}
};

class IntlConfig {
 public:
  virtual ~IntlConfig() = default;
  // "en" without a country.
  [[nodiscard]] virtual AppLocale fallbackLocale() const { return orvex::fallbackLocale(); }
  // The start-up locale (asked again after a system locale change).
  [[nodiscard]] virtual AppLocale locale() const { return startupLocale(); }
  [[nodiscard]] virtual QList<LanguageType> supportLanguages() const {
    return defaultSupportLanguages();
  }
};

class WidgetConfig {
 public:
  virtual ~WidgetConfig() = default;
  // A new standard back button (APPBar uses it when given no left part); the
  // caller owns it. The framework's default has none.
  [[nodiscard]] virtual QWidget* backIcon() const { return nullptr; }
};

// The look of the overlay service's typed notifications.
struct NotifyStyle {
  QColor background = QColor(0x33, 0x33, 0x33, 235);  // reads on black screens too
  QColor textColor = Qt::white;
  int textPixelSize = 14;
  int cornerRadius = 10;
};

class DialogConfig {
 public:
  virtual ~DialogConfig() = default;
  [[nodiscard]] virtual NotifyStyle notifyStyle() const { return {}; }
  // Builders of the toast content (message text) and of the loading content
  // (message text, empty when none); the caller owns the widget. Null: the
  // overlay service's plain defaults.
  [[nodiscard]] virtual QWidget* toastWidget(const QString& /*message*/) const { return nullptr; }
  [[nodiscard]] virtual QWidget* loadingWidget(const QString& /*message*/) const { return nullptr; }
};

struct CoreConfig {
  std::shared_ptr<const AppConfig> app;
  std::shared_ptr<const IntlConfig> intl;
  std::shared_ptr<const WidgetConfig> widget;
  std::shared_ptr<const DialogConfig> dialog;
};

// The configuration stored at start-up. Reading it before it is set is a
// programming error: it throws std::logic_error.
[[nodiscard]] const CoreConfig& appConfig();
[[nodiscard]] bool hasAppConfig();
// Stores `config` (missing parts get the framework's defaults). Called once by
// AppSetup::initApp; tests may call it again.
void setAppConfig(CoreConfig config);

}  // namespace orvex
