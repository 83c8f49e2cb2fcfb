/*
 * Collects package and device details once in init() into file-level globals that the getters
 * return by value. A throwing device lookup is traced and leaves the device list empty, and
 * isReady() turns true either way.
 */
#include "app_core/app_info.h"

#include <exception>

#include "base/trace.h"

namespace orvex {
namespace {

bool g_ready = false;
PackageInfo g_package;
QList<QPair<QString, QString>> g_device;

}  // namespace

QCoro::Task<> AppInfo::init() {
  g_package = packageInfo();
  try {
    g_device = deviceEntries();
  } catch (const std::exception& e) {
    traceError(QStringLiteral("AppInfo: device information unavailable: ") +
               QString::fromUtf8(e.what()));
  }
  g_ready = true;
  co_return;
}

bool AppInfo::isReady() {
  return g_ready;
}
PackageInfo AppInfo::package() {
  return g_package;
}
QList<QPair<QString, QString>> AppInfo::device() {
  return g_device;
}

}  // namespace orvex
