// The route table of the application.
//
// AppRouters lists the routes in table order; routeName() is "/" followed by
// the value's name. AppPages::pages() has one entry per route, in that order;
// the root app starts at "/landing", which forwards to initialRoute ("/home").
// Update pages() when you add a route.
#pragma once

#include <QList>
#include <QString>

#include "app_core/app_config.h"

namespace orvex {

enum class AppRouters { landing, web, home, setting, album };

// "/landing", "/web", "/home", "/setting", "/album" (the getter r).
[[nodiscard]] QString routeName(AppRouters route);

class AppPages final {
 public:
  AppPages() = delete;

  static inline const QString initialRoute = QStringLiteral("/home");

  [[nodiscard]] static QList<PageEntry> pages();
};

}  // namespace orvex
