#include "log_manager/platform_info.h"

#include <QCoreApplication>

#include <mutex>
#include <optional>

namespace orvex {
namespace {

std::mutex g_mutex;
std::optional<PackageInfo> g_packageInfo;

}  // namespace

void setPackageInfo(const PackageInfo& info) {
  std::lock_guard lock(g_mutex);
  g_packageInfo = info;
}

PackageInfo packageInfo() {
  {
    std::lock_guard lock(g_mutex);
    if (g_packageInfo) return *g_packageInfo;
  }
  return {QCoreApplication::applicationName(), QCoreApplication::organizationDomain(),
          QCoreApplication::applicationVersion(), QString()};
}

QString platformName() {
#if defined(Q_OS_WIN)
  return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
  return QStringLiteral("macos");
#else
  return QStringLiteral("linux");
#endif
}

QList<QPair<QString, QString>> deviceEntries() {
  // The model, name and system version are not gathered on the desktop; the
  // header keeps their lines with empty values.
  return {{QStringLiteral("平台"), platformName()},
          {QStringLiteral("设备型号"), QString()},
          {QStringLiteral("设备名称"), QString()},
          {QStringLiteral("系统版本"), QString()}};
}

}  // namespace orvex
