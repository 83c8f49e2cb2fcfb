// What the framework knows about the device and the application package.
//
// init() queries the device-information and package-information services
// (log_manager/platform_info.h) and keeps the answers; AppSetup::initApp starts
// it without waiting. Thread: GUI thread.
#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <qcoro/qcorotask.h>

#include "log_manager/platform_info.h"

namespace orvex {

class AppInfo final {
 public:
  AppInfo() = delete;

  static QCoro::Task<> init();
  [[nodiscard]] static bool isReady();
  [[nodiscard]] static PackageInfo package();
  [[nodiscard]] static QList<QPair<QString, QString>> device();
};

}  // namespace orvex
