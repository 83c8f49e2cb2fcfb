// The test program of the framework: one QApplication for all tests (widget
// tests need it), a private home and preference store, and the time source
// sped up so product delays pass quickly.
#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "base/guarded.h"
#include "base/time_source.h"

// An exception that escapes a spawned step fails the running test; the
// application's own handler would only trace it.
class FailOnUncaught final : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    orvex::setUncaughtHandler([](const QString& description) {
      ADD_FAILURE() << "uncaught error in a spawned step: " << description.toStdString();
    });
  }
};

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new FailOnUncaught);
  QTemporaryDir home;
  if (!home.isValid()) return 1;
  qputenv("HOME", home.path().toUtf8());
  qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
  qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
  qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
  // No session bus: keep-awake takes its "no bus" path instead of starting one.
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.path().toUtf8() + "/no-bus");
  QStandardPaths::setTestModeEnabled(true);
  // Test discovery runs the binary without a display: draw off screen.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("PivoraTest"));
  QCoreApplication::setApplicationName(QStringLiteral("app_core_tests"));
  orvex::TimeSource::setSpeed(20.0);
  return RUN_ALL_TESTS();
}
