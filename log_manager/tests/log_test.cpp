/*
 * Tests the logger's line format, its caller info and its file behaviour, using a fixture that
 * gives each test a temporary home folder, its own preference store, a fixed clock and a captured
 * console. Format tests call Log::formatLine and logInfo directly. Fixture tests switch modules
 * on, log through Log::d, Log::e or dLog, and call settle() so the event loop flushes the buffer.
 * They then read the file at currentFilePath(), count appended signals or inspect captured console
 * and trace text. Day rollover, a same-second restart, an unwritable file and an uncreatable log
 * folder are each covered.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "base/time_source.h"
#include "base/trace.h"
#include "log_manager/console_printer.h"
#include "log_manager/log.h"
#include "log_manager/platform_info.h"
#include "log_manager_test_support/test_hooks.h"

namespace orvex {
namespace {

// Creates the application once and never deletes it, so later calls return the same instance. argc
// and argv are static because QCoreApplication keeps references to them for its whole lifetime.
QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "log_manager_tests";
  static char* argv[] = {name, nullptr};
  static auto* instance = new QCoreApplication(argc, argv);
  return *instance;
}

// Returns an empty string when the file cannot be opened, so a missing file compares as empty text
// rather than stopping the test here.
QString readAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

// Builds a local-time value; the ms argument is what the format tests print unpadded, e.g. 7 gives
// ".7".
QDateTime at(int y, int mo, int d, int h, int mi, int s, int ms) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms));
}

// Each test gets its own home (documents folder) and preference store, a
// fixed clock and a console sink; the logger starts afresh.
class LogTest : public ::testing::Test {
 protected:
  // resetLog runs last so the logger a test creates next sees this home folder, package info,
  // clock and sink. logDir() expects Documents/app_logs beneath the home path set here.
  void SetUp() override {
    app();
    ASSERT_TRUE(m_home.isValid());
    qputenv("HOME", m_home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (m_home.path() + "/config").toUtf8());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_home.path() + "/config");
    QCoreApplication::setOrganizationName(QStringLiteral("PivoraTest"));
    QCoreApplication::setApplicationName(QStringLiteral("LogTest"));
    setPackageInfo({"Pivora", "orvex", "1.0.0", "15"});
    // The fixed time 09:05:07.007 gives the file name 09_05_07.log, the folder 2025-03-07 and ".7"
    // in every line.
    setClock(at(2025, 3, 7, 9, 5, 7, 7));
    test::setConsoleSink([this](const QString& line) { m_console << line; });
    test::resetLog();
  }
  // Clears the console sink, the clock and the trace function. Each of them may capture this
  // fixture or a test's locals, so none outlives the test.
  void TearDown() override {
    test::resetLog();
    test::setConsoleSink({});
    TimeSource::setClock({});
    setTraceFunction({});
  }

  // The installed clock reads m_now through this on every call, so it stays valid only while the
  // fixture lives.
  void setClock(const QDateTime& now) {
    m_now = now;
    TimeSource::setClock([this] { return m_now; });
  }
  // Writes into the preference store that SetUp moved under home/config.
  void setDeviceInfo(bool enabled) { QSettings().setValue(kDeviceInfoEnableKey, enabled); }
  QString logDir() const { return m_home.path() + "/Documents/app_logs"; }

  // Runs the event loop until the logger has nothing left to write.
  void settle() {
    // Waits up to 5000 ms for the buffer to empty. The two further event passes let work queued
    // during the flush run before the test reads the file.
    EXPECT_TRUE(QTest::qWaitFor([] { return Log::instance().bufferedLineCount() == 0; }, 5000))
        << "the logger still holds lines";
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
  }

  QTemporaryDir m_home;
  QDateTime m_now;
  QStringList m_console;
};

// Builds the header expected at the top of a new file: the creation time with milliseconds, the
// device lines only when device info is on, and the application lines. With device info off, the
// application lines keep their labels with empty values. Otherwise they show the values SetUp
// passed to setPackageInfo.
QString expectedHeader(const QString& created, bool deviceInfo) {
  QString h = QStringLiteral("******** 设备和应用信息 ********\n日志文件创建时间: ") + created +
              QStringLiteral("\n\n设备信息:\n");
  if (deviceInfo) {
    h += QStringLiteral("平台: ") + platformName() +
         QStringLiteral("\n设备型号: \n设备名称: \n系统版本: \n");
  }
  h += QStringLiteral("\n应用信息:\n");
  h += deviceInfo
           ? QStringLiteral("应用名称: Pivora\n包名/标识符: orvex\n版本号: 1.0.0\n构建号: 15\n")
           : QStringLiteral("应用名称: \n包名/标识符: \n版本号: \n构建号: \n");
  h += QStringLiteral("********************************\n\n");
  return h;
}

// Milliseconds are printed without padding (7 gives ".7", 70 gives ".70"). Only the last
// dot-separated part of the module is shown, uppercased, so "a.b.c" gives "C". An empty caller
// prints "unknown:0", newlines and spaces in the message are kept, and a year below 1000 is not
// padded.
TEST(LogFormatTest, LineIsBuiltPieceByPieceWithUnpaddedMilliseconds) {
  struct Case {
    QDateTime at;
    LogLevel level;
    const char* module;
    CallerInfo caller;
    const char* message;
    const char* expected;
  };
  const Case cases[] = {
      {at(2025, 3, 7, 9, 5, 7, 7),
       LogLevel::debug,
       "AppCore.routa",
       {"home_logic.cpp", 42},
       "hello",
       "[2025-03-07 09:05:07.7] [DEBUG] [ROUTA] [home_logic.cpp:42] hello\n"},
      {at(2025, 12, 31, 23, 59, 59, 70),
       LogLevel::error,
       "Device",
       {"a.cpp", 1},
       "zoomIn",
       "[2025-12-31 23:59:59.70] [ERROR] [DEVICE] [a.cpp:1] zoomIn\n"},
      {at(2024, 1, 2, 0, 0, 0, 700),
       LogLevel::warning,
       "storage",
       {},
       "two\nlines",
       "[2024-01-02 00:00:00.700] [WARNING] [STORAGE] [unknown:0] two\nlines\n"},
      {at(987, 6, 5, 4, 3, 2, 0),
       LogLevel::verbose,
       "a.b.c",
       {"x.cpp", 9},
       " padded ",
       "[987-06-05 04:03:02.0] [VERBOSE] [C] [x.cpp:9]  padded \n"},
      {at(2025, 3, 7, 9, 5, 7, 999),
       LogLevel::info,
       "UI",
       {"p.cpp", 5},
       "",
       "[2025-03-07 09:05:07.999] [INFO] [UI] [p.cpp:5] \n"},
      {at(2025, 3, 7, 9, 5, 7, 10),
       LogLevel::fatal,
       "UI",
       {"p.cpp", 5},
       "x",
       "[2025-03-07 09:05:07.10] [FATAL] [UI] [p.cpp:5] x\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Log::formatLine(c.at, c.level, QString::fromUtf8(c.module), c.caller,
                              QString::fromUtf8(c.message)),
              QString::fromUtf8(c.expected));
  }
}

TEST(LogFormatTest, CallerInfoIsTheBaseNameAndLineOfTheCall) {
  // logInfo() records the location of its own call, which is on the next line.
  const int line = __LINE__ + 1;
  const CallerInfo info = logInfo();
  EXPECT_EQ(info, (CallerInfo{QStringLiteral("log_test.cpp"), line}));
  // A default-constructed source_location must give the empty CallerInfo.
  EXPECT_EQ(logInfo(std::source_location()), CallerInfo{});
}

TEST_F(LogTest, NewFileStartsWithHeaderFollowedByLines) {
  // Runs once with device info on and once with it off. resetLog and removing the folder make each
  // round create a fresh file named after the fixed clock.
  for (const bool deviceInfo : {true, false}) {
    SCOPED_TRACE(deviceInfo);
    test::resetLog();
    QDir(logDir()).removeRecursively();
    setDeviceInfo(deviceInfo);
    Log::logModuleSwitch(QStringLiteral("AppCore.routa"), true);
    dLog(QStringLiteral("AppCore.routa"), QStringLiteral("hello"));
    // dLog records the line of its own call, the one just above.
    const int line = __LINE__ - 1;
    settle();
    const QString path = logDir() + QStringLiteral("/2025-03-07/09_05_07.log");
    EXPECT_EQ(Log::instance().currentFilePath(), path);
    EXPECT_EQ(
        readAll(path),
        expectedHeader(QStringLiteral("2025-03-07T09:05:07.007"), deviceInfo) +
            QStringLiteral("[2025-03-07 09:05:07.7] [DEBUG] [ROUTA] [log_test.cpp:%1] hello\n")
                .arg(line));
  }
}

TEST_F(LogTest, OnlyModulesSwitchedOnAreWrittenAndEchoed) {
  struct Case {
    const char* module;
    bool written;
  };
  const Case cases[] = {
      {"Camera", false},  // never switched on
      {"UI", false},      // switched off below
      {"storage", true},  // switched on by the logger itself
      {"Device", true},   // switched on below
  };
  // UI is switched on in the batch and then off alone, so the later single switch must win.
  Log::logModuleSwitches({{QStringLiteral("UI"), true}, {QStringLiteral("Device"), true}});
  Log::logModuleSwitch(QStringLiteral("UI"), false);
  (void)Log::instance();
  // Every module logs one line; the ones not switched on must appear in neither the file nor the
  // console.
  for (const Case& c : cases) {
    Log::d(QString::fromUtf8(c.module), QStringLiteral("line of ") + c.module, {"m.cpp", 1});
  }
  settle();
  const QString text = readAll(Log::instance().currentFilePath());
  const QString echoed = m_console.join(u'\n');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    const QString line = QStringLiteral("line of ") + c.module;
    EXPECT_EQ(text.contains(line), c.written);
    EXPECT_EQ(echoed.contains(line), c.written);
  }
}

// Three calls in one event loop turn must produce a single appended signal. Its second argument
// holds the three formatted lines joined.
TEST_F(LogTest, LinesOfOneTurnReachTheFileInOneAppend) {
  Log::logModuleSwitch(QStringLiteral("Device"), true);
  QSignalSpy appends(&Log::instance(), &Log::appended);
  Log::d(QStringLiteral("Device"), QStringLiteral("first"), {"a.cpp", 1});
  Log::e(QStringLiteral("Device"), QStringLiteral("second\ncontinued"), CallerInfo{"b.cpp", 2});
  Log::d(QStringLiteral("Device"), QStringLiteral("third"), {"c.cpp", 3});
  settle();
  ASSERT_EQ(appends.size(), 1);
  EXPECT_EQ(appends[0][1].toString(),
            QStringLiteral("[2025-03-07 09:05:07.7] [DEBUG] [DEVICE] [a.cpp:1] first\n"
                           "[2025-03-07 09:05:07.7] [ERROR] [DEVICE] [b.cpp:2] second\ncontinued\n"
                           "[2025-03-07 09:05:07.7] [DEBUG] [DEVICE] [c.cpp:3] third\n"));
  // Echoed line by line, trimmed.
  EXPECT_EQ(m_console.size(), 3);
  // The console echo drops the trailing newline but keeps the one inside the message.
  EXPECT_EQ(m_console[1],
            QStringLiteral("[2025-03-07 09:05:07.7] [ERROR] [DEVICE] [b.cpp:2] second\ncontinued"));

  // A call made after the buffer drained starts a new batch, hence a second append.
  Log::d(QStringLiteral("Device"), QStringLiteral("later"), {"d.cpp", 4});
  settle();
  EXPECT_EQ(appends.size(), 2);
}

// At 23:59:59.900 the file is 2025-03-07/23_59_59.log. The first write at 00:00:00.100 the next
// day must open 2025-03-08/00_00_00.log with a fresh header and leave the old file untouched.
TEST_F(LogTest, FirstWriteAfterMidnightStartsNewFolderAndFile) {
  setDeviceInfo(true);
  setClock(at(2025, 3, 7, 23, 59, 59, 900));
  Log::logModuleSwitch(QStringLiteral("UI"), true);
  Log::d(QStringLiteral("UI"), QStringLiteral("before"), {"a.cpp", 1});
  settle();
  const QString oldPath = logDir() + QStringLiteral("/2025-03-07/23_59_59.log");
  const QString oldText = readAll(oldPath);
  ASSERT_TRUE(oldText.endsWith(QStringLiteral("before\n")));

  setClock(at(2025, 3, 8, 0, 0, 0, 100));
  Log::d(QStringLiteral("UI"), QStringLiteral("after"), {"a.cpp", 2});
  settle();
  const QString newPath = logDir() + QStringLiteral("/2025-03-08/00_00_00.log");
  EXPECT_EQ(Log::instance().currentFilePath(), newPath);
  EXPECT_EQ(readAll(newPath),
            expectedHeader(QStringLiteral("2025-03-08T00:00:00.100"), true) +
                QStringLiteral("[2025-03-08 00:00:00.100] [DEBUG] [UI] [a.cpp:2] after\n"));
  EXPECT_EQ(readAll(oldPath), oldText);
}

// After resetLog the clock has not moved, so the new logger picks the same file name. It appends
// rather than truncates, leaving both runs' lines and two headers in the file.
TEST_F(LogTest, SameSecondRestartKeepsTheEarlierLines) {
  Log::logModuleSwitch(QStringLiteral("UI"), true);
  Log::d(QStringLiteral("UI"), QStringLiteral("first run"), {"a.cpp", 1});
  settle();
  test::resetLog();
  Log::logModuleSwitch(QStringLiteral("UI"), true);
  Log::d(QStringLiteral("UI"), QStringLiteral("second run"), {"a.cpp", 1});
  settle();
  const QString text = readAll(Log::instance().currentFilePath());
  EXPECT_TRUE(text.contains(QStringLiteral("first run")));
  EXPECT_TRUE(text.contains(QStringLiteral("second run")));
  EXPECT_EQ(text.count(QStringLiteral("设备信息:")), 2);
}

// The application routes trace lines back into the logger; a log file that
// cannot be written must be reported once per batch, not feed itself.
TEST_F(LogTest, PersistentWriteFailureIsReportedWithoutACycle) {
  QStringList reports;
  // Feeds reports back into the logger as the application does. A report that failed and reported
  // again would keep adding entries, so exactly one is expected.
  setTraceFunction([&](const QString& text, bool isError) {
    reports << text;
    if (isError) {
      Log::e(QStringLiteral("AppCore.routa"), text, logInfo(traceCaller()));
    } else {
      Log::d(QStringLiteral("AppCore.routa"), text, logInfo(traceCaller()));
    }
  });
  Log::logModuleSwitches({{QStringLiteral("AppCore.routa"), true}, {QStringLiteral("UI"), true}});
  Log::d(QStringLiteral("UI"), QStringLiteral("ok"), {"a.cpp", 1});
  settle();
  const QString path = Log::instance().currentFilePath();
  ASSERT_FALSE(path.isEmpty());
  // The file turns into a folder: every append fails from now on.
  ASSERT_TRUE(QFile::remove(path));
  ASSERT_TRUE(QDir().mkpath(path));

  // Created after the file was broken, so it counts only later appends; none may succeed.
  QSignalSpy appends(&Log::instance(), &Log::appended);
  Log::d(QStringLiteral("UI"), QStringLiteral("lost"), {"a.cpp", 2});
  settle();
  // Extra event passes give any report loop room to show up before counting.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  ASSERT_EQ(reports.size(), 1);
  EXPECT_TRUE(reports[0].startsWith(QStringLiteral("写入日志失败: "))) << reports[0].toStdString();
  EXPECT_TRUE(reports[0].endsWith(QStringLiteral(", 路径: ") + path)) << reports[0].toStdString();
  // The failed batch is dropped, not kept for a retry.
  EXPECT_EQ(Log::instance().bufferedLineCount(), 0);
  EXPECT_EQ(appends.size(), 0);
  // The report itself reached the console.
  EXPECT_TRUE(m_console.last().contains(QStringLiteral("[ERROR] [ROUTA]")));
  EXPECT_TRUE(m_console.last().contains(QStringLiteral("写入日志失败: ")));
}

TEST_F(LogTest, FailedStartWritesNothingAndKeepsNoLines) {
  QStringList reports;
  setTraceFunction([&](const QString& text, bool) { reports << text; });
  // "app_logs" is a file: the log directory cannot be created.
  ASSERT_TRUE(QDir().mkpath(m_home.path() + "/Documents"));
  QFile blocker(logDir());
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();

  Log::logModuleSwitch(QStringLiteral("UI"), true);
  // Three writes, each flushed, must still give only one report naming the directory. They leave
  // the logger failed with no file path and no kept lines.
  for (int i = 0; i < 3; ++i) {
    Log::d(QStringLiteral("UI"), QStringLiteral("line %1").arg(i), {"a.cpp", i});
    settle();
  }
  EXPECT_TRUE(Log::instance().isFailed());
  EXPECT_EQ(Log::instance().bufferedLineCount(), 0);
  EXPECT_TRUE(Log::instance().currentFilePath().isEmpty());
  ASSERT_EQ(reports.size(), 1);
  EXPECT_TRUE(reports[0].contains(logDir()));
  EXPECT_EQ(m_console.size(), 3);  // still echoed
}

// enableDeviceInfo must store true even when the preference was false.
TEST_F(LogTest, EnableDeviceInfoSetsThePreference) {
  setDeviceInfo(false);
  Log::enableDeviceInfo();
  EXPECT_TRUE(QSettings().value(kDeviceInfoEnableKey).toBool());
}

}  // namespace
}  // namespace orvex
