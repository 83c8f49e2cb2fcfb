// The application tests need a GUI application (widgets, the window, the
// preview), so gtest comes without its own main.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "base/guarded.h"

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
  // Test discovery runs the binary without a display: draw off screen.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Tests close the window; that must not end the application.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setOrganizationName(QStringLiteral("PivoraTest"));
  QApplication::setApplicationName(QStringLiteral("orvex_tests"));
  // Standard folders point into ~/.qttest; fixtures that write move HOME into
  // their own temporary folder as well.
  QStandardPaths::setTestModeEnabled(true);
  // The album index and the thumbnail cache follow XDG_CACHE_HOME: this run's own.
  QTemporaryDir cache;
  qputenv("XDG_CACHE_HOME", cache.path().toUtf8());
  // GStreamer (the viewer's player) would keep its plugin registry there and
  // scan every installed plugin in each test's process: one registry in the
  // build tree is scanned once.
  if (qEnvironmentVariableIsEmpty("GST_REGISTRY")) qputenv("GST_REGISTRY", PIVORA_GST_REGISTRY);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new FailOnUncaught);
  return RUN_ALL_TESTS();
}
