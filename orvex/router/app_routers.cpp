/*
 * Maps each AppRouters value to its path text and supplies the page factories the router builds
 * screens from. Each factory returns a new page every time it is called.
 */
#include "router/app_routers.h"

#include <memory>

#include "app_core/controllers.h"
#include "ui/album/album_page.h"
#include "ui/home/home_logic.h"
#include "ui/home/home_page.h"
#include "ui/landing/landing_logic.h"
#include "ui/landing/landing_page.h"
#include "ui/setting/setting_page.h"
#include "ui/web/web_page.h"

namespace orvex {

QString routeName(AppRouters route) {
  switch (route) {
    case AppRouters::landing:
      return QStringLiteral("/landing");
    case AppRouters::web:
      return QStringLiteral("/web");
    case AppRouters::home:
      return QStringLiteral("/home");
    case AppRouters::setting:
      return QStringLiteral("/setting");
    case AppRouters::album:
      return QStringLiteral("/album");
  }
  // Reached only for a value outside the enumeration, which gets an empty path.
  return {};
}

QList<PageEntry> AppPages::pages() {
  return {
      {routeName(AppRouters::landing),
       [](const RouteInfo&) -> QWidget* {
         // The landing screen's logic is registered with Controllers before its page is built. The
         // setting page is the only one that receives the route's arguments.
         Controllers::put(std::make_unique<LandingLogic>());
         return new LandingPage();
       }},
      {routeName(AppRouters::web), [](const RouteInfo&) -> QWidget* { return new WebPage(); }},
      {routeName(AppRouters::home), [](const RouteInfo&) -> QWidget* { return new HomePage(); }},
      {routeName(AppRouters::setting),
       [](const RouteInfo& route) -> QWidget* { return new SettingPage(route.arguments); }},
      {routeName(AppRouters::album), [](const RouteInfo&) -> QWidget* { return new AlbumPage(); }},
  };
}

}  // namespace orvex
