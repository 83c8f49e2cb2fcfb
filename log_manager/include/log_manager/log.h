// The application's file logger.
//
// Log is a process-wide logger, created on first use: it filters each line by
// level and by module, formats it, buffers it and appends the buffer to one
// file per logger start, <documents>/app_logs/<year>-<MM>-<dd>/<HH>_<mm>_<ss>.log,
// which begins with a header describing the device and the application. The
// same lines are echoed to the console through ConsolePrinter.
//
// Line format (nothing between the pieces):
//   [2025-03-07 09:05:07.7] [DEBUG] [ROUTA] [home_logic.cpp:42] message\n
// The milliseconds are not padded; the module is the last dot-separated part
// of its name in capitals; the message is written unchanged.
//
// Only modules switched on with logModuleSwitch(es) are written ("storage" is
// switched on by the logger itself); a line of any other module is dropped
// before it is formatted.
//
// Batching: d()/e() never touch the disk. The first line after a flush chains
// one flush onto the queue of file operations; it runs on the event loop of
// the logger's thread (the application thread), so every line logged in the
// same turn of the event loop reaches the file in one append. File operations
// (the header at start, appends, a new file after midnight) run strictly one
// after another in the order they were queued.
//
// Failures (a missing documents folder, a failed append) are reported through
// orvex::trace(), which the application routes back into this logger; lines
// produced while the logger reports its own failure go to the console only,
// so a disk that keeps failing cannot start an endless cycle of writes.
//
// Thread: d(), e(), dLog() and the switches may be called from any thread.
// File operations run on the thread that owns the QCoreApplication.
#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <source_location>

#include <qcoro/qcorotask.h>

namespace orvex {

enum class LogLevel { verbose, debug, info, warning, error, fatal };

// "VERBOSE", "DEBUG", "INFO", "WARNING", "ERROR", "FATAL".
[[nodiscard]] QString logLevelTag(LogLevel level);

// The caller of a log call: the source file's base name with its extension and
// the line; ("unknown", 0) when it cannot be found.
struct CallerInfo {
  QString file = QStringLiteral("unknown");
  int line = 0;
  friend bool operator==(const CallerInfo&, const CallerInfo&) = default;
};

// The caller information of `where`; called without an argument it describes
// the place of the call (std::source_location takes the place of a stack trace).
[[nodiscard]] CallerInfo logInfo(std::source_location where = std::source_location::current());

// Preference (default QSettings store): whether the header lists the device
// entries and gathers the application information.
inline constexpr char kDeviceInfoEnableKey[] = "Log.DeviceInfoEnable";

class Log final : public QObject {
  Q_OBJECT

 public:
  // Logs at debug level.
  static void d(const QString& module, const QString& message, const CallerInfo& caller);
  // Logs at error level; without `caller` the place of the call is used.
  static void e(const QString& module, const QString& message,
                std::optional<CallerInfo> caller = std::nullopt,
                std::source_location where = std::source_location::current());
  // Any level (the six switches of _logLevels are all on).
  static void log(LogLevel level, const QString& module, const QString& message,
                  const CallerInfo& caller);

  // Adds the entries to the module table (an entry replaces one of the same name).
  static void logModuleSwitches(const QMap<QString, bool>& switches);
  static void logModuleSwitch(const QString& module, bool enabled);
  // Whether a line of `level` and `module` would be written.
  [[nodiscard]] static bool checkPermission(LogLevel level, const QString& module);

  // Sets "Log.DeviceInfoEnable" to true unless it already is. Never fails
  // towards the caller.
  static QCoro::Task<> enableDeviceInfo();

  // The logger, created on first use (the documents folder is read then).
  [[nodiscard]] static Log& instance();

  // Formats one line (exposed for the benchmark and tests).
  [[nodiscard]] static QString formatLine(const QDateTime& at, LogLevel level,
                                          const QString& module, const CallerInfo& caller,
                                          const QString& message);

  // <documents>/app_logs, fixed for the instance.
  [[nodiscard]] QString logDirectory() const { return m_logDirectory; }
  // The file the next append goes to; empty before the first file exists.
  [[nodiscard]] QString currentFilePath() const;
  // Whether the start of the logger failed: nothing is written until restart.
  [[nodiscard]] bool isFailed() const { return m_failed; }
  // Lines waiting for the next flush.
  [[nodiscard]] int bufferedLineCount() const;

 signals:
  // After every append to a log file (`text` is the whole appended batch).
  void appended(const QString& filePath, const QString& text);
  // After a header was written to a new file.
  void fileStarted(const QString& filePath);

 private:
  explicit Log(QString logDirectory);
  Q_DISABLE_COPY_MOVE(Log)

  using FileOperation = std::function<bool()>;  // false: the operation failed

  void logLine(LogLevel level, const QString& module, const QString& message,
               const CallerInfo& caller);
  void chain(FileOperation operation);
  void runQueue();

  bool initLogFile();
  void flushBuffer();
  bool writeToFile(const QString& text);
  bool writeDeviceAndAppInfo();
  [[nodiscard]] QString buildHeader() const;

  // Reports a failure of the logger through the trace hook (console only
  // for whatever that report logs back).
  static void reportFailure(const QString& text);

  const QString m_logDirectory;
  QString m_fileName;       // inside m_dateDirectory; empty until the first file
  QString m_dateDirectory;  // "2025-03-07"; empty until the first file
  bool m_failed = false;    // the start failed: the queue never runs again
  bool m_gatherAppInfo = false;
  QStringList m_appInfo;   // name, package name, version, build number
  QString m_appInfoError;  // why the application information is missing

  // Guarded by the buffer mutex (lines arrive from any thread).
  QStringList m_buffer;
  bool m_flushPending = false;

  // File operations waiting to run, in order; only touched on the owner thread.
  QList<FileOperation> m_queue;
  bool m_queueScheduled = false;
};

// dLog(module, message): Log::d with the place of the call.
void dLog(const QString& module, const QString& message,
          std::source_location where = std::source_location::current());

}  // namespace orvex
