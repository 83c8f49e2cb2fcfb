// Start-up of the whole application: in this process (offscreen), and as the
// real program under the offscreen platform and under Xvfb.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app_core/app_setup.h"
#include "app_core/app_window.h"
#include "app_core/controllers.h"
#include "app_core/overlay_service.h"
#include "app_core/router.h"
#include "app_core/sp_util.h"
#include "app_core/translations_service.h"
#include "app_core_test_support/test_hooks.h"
#include "base/time_source.h"
#include "base/trace.h"
#include "config/kestrel_config.h"
#include "intl/language_intl.h"
#include "log_manager/log.h"
#include "log_manager/platform_info.h"
#include "log_manager_test_support/test_hooks.h"
#include "managers/devices_manager.h"
#include "test_support/run_task.h"

namespace orvex {
namespace {

// One line in the exact format of the logger, of the module "AppCore.routa".
const QRegularExpression kRoutaLine(QStringLiteral(
    R"(^\[\d+-\d\d-\d\d \d\d:\d\d:\d\d\.\d{1,3}\] \[DEBUG\] \[ROUTA\] \[\w+\.cpp:[1-9]\d*\] GOING TO ROUTE /home$)"));

QStringList logFiles(const QString& home) {
  QStringList files;
  QDirIterator it(home + "/Documents/app_logs", {"*.log"}, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) files << it.next();
  return files;
}

QString readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The log file's path is <documents>/app_logs/<year>-<MM>-<dd>/<HH>_<mm>_<ss>.log
// and it starts with the header of a start with device information on.
void expectStartLog(const QString& home) {
  const QStringList files = logFiles(home);
  ASSERT_EQ(files.size(), 1) << files.join(", ").toStdString();
  EXPECT_TRUE(QRegularExpression(R"(/app_logs/\d+-\d\d-\d\d/\d\d_\d\d_\d\d\.log$)")
                  .match(files[0])
                  .hasMatch())
      << files[0].toStdString();
  const QString text = readAll(files[0]);
  EXPECT_TRUE(
      text.startsWith(QStringLiteral("******** 设备和应用信息 ********\n日志文件创建时间: ")));
  EXPECT_TRUE(text.contains(
      QStringLiteral("\n设备信息:\n平台: ") + platformName() +
      QStringLiteral("\n设备型号: \n设备名称: \n系统版本: \n\n应用信息:\n"
                     "应用名称: Pivora\n包名/标识符: orvex\n版本号: 1.0.0\n构建号: 15\n"
                     "********************************\n\n")));
  bool found = false;
  for (const QString& line : text.split(u'\n')) found = found || kRoutaLine.match(line).hasMatch();
  EXPECT_TRUE(found) << text.toStdString();
}

TEST(StartupTest, InProcessStartShowsLandingThenHomeAsTheOnlyRoute) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  qputenv("HOME", home.path().toUtf8());
  qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.path() + "/.config");
  const bool testMode = QStandardPaths::isTestModeEnabled();
  QStandardPaths::setTestModeEnabled(false);  // the documents folder of the temporary home
  test::resetLog();
  Log::logModuleSwitches({{"UI", true}, {"Device", true}, {"AppCore.routa", true}});
  setPackageInfo({"Pivora", "orvex", "1.0.0", "15"});
  registerLanguageIntl();
  TimeSource::setSpeed(10);

  QStringList routes;
  QObject probe;
  QObject::connect(&Router::instance(), &Router::routeReady, &probe,
                   [&](const RouteInfo& route) { routes << route.name; });
  auto start = startApp(kestrelCoreConfig());
  ASSERT_TRUE(QTest::qWaitFor([&] { return routes.contains("/home"); }, 10000));
  test::run(std::move(start));

  EXPECT_EQ(routes, (QStringList{"/landing", "/home"}));
  Router& router = Router::instance();
  ASSERT_EQ(router.stack().size(), 1);
  EXPECT_EQ(router.currentRoute(), "/home");
  EXPECT_FALSE(router.back());  // no way back to the landing screen
  EXPECT_EQ(router.currentRoute(), "/home");

  AppWindow* window = AppWindow::instance();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), "Pivora");
  EXPECT_EQ(window->size(), QSize(1080, 650));
  EXPECT_EQ(window->minimumSize(), QSize(820, 540));
  window->resize(500, 300);
  EXPECT_EQ(window->size(), QSize(820, 540));

  // Flush the log and check it.
  (void)QTest::qWaitFor([] { return Log::instance().bufferedLineCount() == 0; }, 5000);
  QCoreApplication::processEvents();
  expectStartLog(home.path());

  // Nothing of this start may outlive the test: the devices manager's start
  // retries (no plugin is loaded here) end first, since a manager deleted
  // while one waits is resumed after its end, and the routes go with it.
  if (auto* manager = Controllers::find<DevicesManager>()) {
    EXPECT_TRUE(QTest::qWaitFor([manager] { return manager->runningOperations() == 0; }, 10000));
  }
  Router::instance().reset();
  delete window;
  OverlayService::instance().attach(nullptr);
  setTraceFunction({});
  test::resetLog();
  Controllers::resetForTests();
  test::forgetPreferenceStore();
  TranslationsService::instance().clear();
  TimeSource::setSpeed(1);
  QStandardPaths::setTestModeEnabled(testMode);
}

// The program's environment for a first start in `home` on `platform`,
// printing the start-up probe's line for "/home".
QProcessEnvironment programEnvironment(const QString& home, const char* platform) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name :
       {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_DOCUMENTS_DIR",
        "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "ORVEX_SIMULATION"}) {
    env.remove(name);
  }
  env.insert("HOME", home);
  env.insert("QT_QPA_PLATFORM", platform);
  env.insert("ORVEX_STARTUP_PROBE", "/home");
  return env;
}

// The program itself, started as a user would, until the first frame of
// "/home" has been painted; ORVEX_STARTUP_PROBE prints what the window is.
TEST(StartupTest, ProgramStartsUnderOffscreenAndXvfb) {
  struct Case {
    const char* platform;
    bool xvfbRun;  // under xvfb-run, quitting after the first frame
  };
  const Case cases[] = {{"offscreen", false}, {"xcb", true}};
  const QString orvex = QCoreApplication::applicationDirPath() + QStringLiteral("/orvex");
  ASSERT_TRUE(QFile::exists(orvex)) << "build the orvex target first";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.platform);
    const QString xvfbRun = QStandardPaths::findExecutable("xvfb-run");
    if (c.xvfbRun && xvfbRun.isEmpty()) {
      ADD_FAILURE() << "xvfb-run is not installed (scripts/setup installs it)";
      continue;
    }
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = programEnvironment(home.path(), c.platform);
    if (c.xvfbRun) env.insert("ORVEX_STARTUP_PROBE_QUIT", "1");
    QProcess process;
    process.setProcessEnvironment(env);
    if (c.xvfbRun) {
      process.start(xvfbRun, {"-a", "-s", "-screen 0 1920x1080x24", orvex});
    } else {
      process.start(orvex, {});
    }
    ASSERT_TRUE(process.waitForStarted(10000));
    QString output;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          output += QString::fromUtf8(process.readAllStandardOutput());
          return output.contains("startup-probe") || process.state() == QProcess::NotRunning;
        },
        30000))
        << output.toStdString();
    const QRegularExpressionMatch probe =
        QRegularExpression(
            R"(startup-probe route=/home elapsed_ms=\d+ title=Pivora size=(\d+x\d+) min=(\d+x\d+))")
            .match(output);
    ASSERT_TRUE(probe.hasMatch()) << output.toStdString();
    EXPECT_EQ(probe.captured(1), "1080x650");
    EXPECT_EQ(probe.captured(2), "820x540");
    if (c.xvfbRun) {
      // It may have ended already while its output was read (waitForFinished
      // answers false for a process that is no longer running).
      EXPECT_TRUE(process.state() == QProcess::NotRunning || process.waitForFinished(15000));
      EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    } else {
      // It keeps running until it is closed.
      QTest::qWait(300);
      EXPECT_EQ(process.state(), QProcess::Running);
      process.terminate();
      if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
      }
    }
    expectStartLog(home.path());
  }
}

// Information options answer on stdout and exit; without a display a window
// could not even open, so this also proves none is tried.
TEST(StartupTest, VersionAndHelpAnswerWithoutOpeningAWindow) {
  struct Case {
    const char* argument;
    const char* expected;
  };
  const Case cases[] = {{"--version", "orvex (Pivora) 1.0.0\n"},
                        {"-v", "orvex (Pivora) 1.0.0\n"},
                        {"--help", "Usage: orvex"},
                        {"-h", "Usage: orvex"}};
  const QString orvex = QCoreApplication::applicationDirPath() + QStringLiteral("/orvex");
  ASSERT_TRUE(QFile::exists(orvex)) << "build the orvex target first";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("HOME", home.path());
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(orvex, {QString::fromLatin1(c.argument)});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    EXPECT_TRUE(process.readAllStandardOutput().startsWith(c.expected));
    EXPECT_TRUE(QDir(home.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
  }
}

// The program without its plugin library (a copy of it alone in a folder, as
// after a broken install): the log names the library and the reason, the
// capture screen shows "No device", and a quit ends the program normally.
TEST(StartupTest, WithoutItsPluginLibraryTheProgramShowsNoDeviceAndQuitsNormally) {
  const QString built = QCoreApplication::applicationDirPath() + QStringLiteral("/orvex");
  ASSERT_TRUE(QFile::exists(built)) << "build the orvex target first";
  QTemporaryDir home;
  QTemporaryDir install;
  ASSERT_TRUE(home.isValid() && install.isValid());
  const QString orvex = install.filePath(QStringLiteral("bin/orvex"));
  ASSERT_TRUE(QDir().mkpath(install.filePath(QStringLiteral("bin"))));
  ASSERT_TRUE(QFile::copy(built, orvex));
  QProcessEnvironment env = programEnvironment(home.path(), "offscreen");
  env.insert("ORVEX_CAPTURE", "simulated");  // no system camera is asked for
  env.insert("ORVEX_STARTUP_PROBE_TEXT", "No device");
  env.insert("ORVEX_STARTUP_PROBE_QUIT", "1");
  QProcess process;
  process.setProcessEnvironment(env);
  process.start(orvex, {});
  ASSERT_TRUE(process.waitForStarted(10000));
  QString output;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        output += QString::fromUtf8(process.readAllStandardOutput());
        return process.state() == QProcess::NotRunning;
      },
      60000))
      << output.toStdString();
  output += QString::fromUtf8(process.readAllStandardOutput());
  EXPECT_TRUE(output.contains(QStringLiteral("startup-probe text=No device")))
      << output.toStdString();
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  const QStringList files = logFiles(home.path());
  ASSERT_EQ(files.size(), 1);
  const QString log = readAll(files[0]);
  const QRegularExpression missing(
      QStringLiteral(R"(Loading orvex_core_plugin failed: .*liborvex_core_plugin\.so.*)"));
  EXPECT_TRUE(missing.match(log).hasMatch()) << log.toStdString();
}

}  // namespace
}  // namespace orvex
