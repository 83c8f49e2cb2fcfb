// System UI settings: preferred orientations and the system overlay style.
//
// Both are mobile notions. On the desktop there is no rotation and no status
// or navigation bar to colour, so the calls record the request (readable
// below) and change nothing on screen.
// Thread: GUI thread.
#pragma once

#include <QList>

#include <qcoro/qcorotask.h>

#include "app_core/app_config.h"

namespace orvex {

class SystemSetting final {
 public:
  SystemSetting() = delete;

  // Applies appConfig()'s preferred orientations, then setDarkSystemUi().
  static QCoro::Task<> init();
  // The dark system overlay style (light icons on dark bars).
  static void setDarkSystemUi();

  [[nodiscard]] static QList<Orientation> preferredOrientations();
  [[nodiscard]] static bool isDarkSystemUi();
};

}  // namespace orvex
