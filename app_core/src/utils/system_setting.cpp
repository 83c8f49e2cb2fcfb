/*
 * Holds the preferred orientations and the dark-system-UI flag, both set by init(). Without an app
 * config the orientations are portrait-up only, and the flag only ever becomes true.
 */
#include "app_core/system_setting.h"

namespace orvex {
namespace {

QList<Orientation> g_orientations;
bool g_darkSystemUi = false;

}  // namespace

QCoro::Task<> SystemSetting::init() {
  g_orientations = hasAppConfig() ? appConfig().app->preferredOrientations()
                                  : QList<Orientation>{Orientation::portraitUp};
  setDarkSystemUi();
  co_return;
}

void SystemSetting::setDarkSystemUi() {
  g_darkSystemUi = true;
}

QList<Orientation> SystemSetting::preferredOrientations() {
  return g_orientations;
}

bool SystemSetting::isDarkSystemUi() {
  return g_darkSystemUi;
}

}  // namespace orvex
