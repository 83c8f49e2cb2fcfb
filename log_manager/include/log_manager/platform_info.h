// The device-information and package-information services.
//
// The package information is what the application says about itself (name,
// identifier, version, build number); main() sets it once at start. Until
// then it comes from QCoreApplication (name, version, organisation domain).
// The device information is the platform name and the three device fields,
// which this desktop program leaves empty.
// Thread: setPackageInfo() at start-up; the readers from any thread.
#pragma once

#include <QList>
#include <QPair>
#include <QString>

namespace orvex {

struct PackageInfo {
  QString appName;
  QString packageName;
  QString version;
  QString buildNumber;
};

void setPackageInfo(const PackageInfo& info);
[[nodiscard]] PackageInfo packageInfo();

// "windows", "linux" or "macos": the operating system this build runs on.
[[nodiscard]] QString platformName();

// The device entries of the log header, in order: 平台, 设备型号, 设备名称, 系统版本.
// Throws std::runtime_error when the information cannot be gathered.
[[nodiscard]] QList<QPair<QString, QString>> deviceEntries();

}  // namespace orvex
