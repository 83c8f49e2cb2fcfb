// The capture tests need a GUI application (the simulated cameras draw text)
// and a private cache folder (the services write their temporary files there).
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gst/gst.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  QTemporaryDir home;
  if (!home.isValid()) return 2;
  qputenv("HOME", home.path().toUtf8());
  qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/cache")).toUtf8());
  qputenv("XDG_RUNTIME_DIR", home.path().toUtf8());
  // GStreamer would keep its plugin registry in that cache folder and scan
  // every installed plugin in each test's process: one registry in the build
  // tree is scanned once.
  if (qEnvironmentVariableIsEmpty("GST_REGISTRY")) qputenv("GST_REGISTRY", PIVORA_GST_REGISTRY);
  QStandardPaths::setTestModeEnabled(true);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  gst_init(nullptr, nullptr);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
