/*
 * Implements the process-wide file logger. Log::log drops a line unless its module is switched on,
 * and only then creates the instance. logLine formats the line into a mutex-guarded buffer and,
 * for the first line after a flush, chains a flush operation. chain posts runQueue once to the
 * logger's thread, which runs the queued operations in order. The constructor queues the start
 * (directories plus header) ahead of any flush. Failures go through reportFailure, whose
 * thread-local flag sends any lines logged back to the console only.
 */
#include "log_manager/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "base/time_source.h"
#include "base/trace.h"
#include "log_manager/console_printer.h"
#include "log_manager/platform_info.h"
#include "log_manager_test_support/test_hooks.h"

namespace orvex {
namespace {

std::mutex g_instanceMutex;
Log* g_instance = nullptr;

std::mutex g_switchMutex;
// Modules missing from the table count as off.
QMap<QString, bool> g_logModules;  // _logModules: empty at start

// _logLevels: every level has its own switch, all on; nothing changes them.
bool levelEnabled(LogLevel) {
  return true;
}

// Set while the logger reports one of its own failures on this thread: what
// that report logs back goes to the console only.
thread_local bool t_reportingOwnFailure = false;

// One mutex guards the line buffer, the file and date names, and the operation queue. It is never
// held while an operation runs.
std::mutex& bufferMutex() {
  static std::mutex m;
  return m;
}

QString twoDigits(int n) {
  // Pads to two digits: 7 becomes "07", 12 stays "12".
  return n >= 10 ? QString::number(n) : QStringLiteral("0%1").arg(n);
}

QString dateDirName(const QDateTime& at) {
  const QDate date = at.date();
  return QString::number(date.year()) + u'-' + twoDigits(date.month()) + u'-' +
         twoDigits(date.day());
}

QString logFileName(const QDateTime& at) {
  const QTime time = at.time();
  return twoDigits(time.hour()) + u'_' + twoDigits(time.minute()) + u'_' +
         twoDigits(time.second()) + QStringLiteral(".log");
}

bool createDirectory(const QString& path) {
  // An empty path fails at once; this is how an empty documents location becomes a failed start.
  return !path.isEmpty() && QDir().mkpath(path);
}

}  // namespace

QString logLevelTag(LogLevel level) {
  switch (level) {
    case LogLevel::verbose:
      return QStringLiteral("VERBOSE");
    case LogLevel::debug:
      return QStringLiteral("DEBUG");
    case LogLevel::info:
      return QStringLiteral("INFO");
    case LogLevel::warning:
      return QStringLiteral("WARNING");
    case LogLevel::error:
      return QStringLiteral("ERROR");
    case LogLevel::fatal:
      return QStringLiteral("FATAL");
  }
  return QStringLiteral("DEBUG");
}

CallerInfo logInfo(std::source_location where) {
  const char* path = where.file_name();
  // A missing file name or line gives the default ("unknown", 0).
  if (path == nullptr || *path == '\0' || where.line() == 0) return {};
  QString file = QString::fromUtf8(path);
  // Both separators are checked, so "C:\src\home_logic.cpp" and "src/home_logic.cpp" both give
  // "home_logic.cpp"; a path ending in a separator falls back to the default.
  const qsizetype slash = std::max(file.lastIndexOf(u'/'), file.lastIndexOf(u'\\'));
  if (slash >= 0) file = file.mid(slash + 1);
  if (file.isEmpty()) return {};
  return {file, static_cast<int>(where.line())};
}

void dLog(const QString& module, const QString& message, std::source_location where) {
  Log::d(module, message, logInfo(where));
}

Log::Log(QString logDirectory) : m_logDirectory(std::move(logDirectory)) {
  if (QCoreApplication::instance() != nullptr) {
    // runQueue is posted as a queued call to this object, so the object must live on the
    // application thread for file operations to run there.
    if (thread() != QCoreApplication::instance()->thread()) {
      moveToThread(QCoreApplication::instance()->thread());
    }
    // Lines still buffered at a normal exit reach the file.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &Log::runQueue);
  }
  // Queued first, so the header is written before any flush.
  chain([this] { return initLogFile(); });
  logModuleSwitch(QStringLiteral("storage"), true);
}

Log& Log::instance() {
  std::lock_guard lock(g_instanceMutex);
  if (g_instance == nullptr) {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // An empty documents location leaves the directory empty, which makes the start fail and stops
    // all file writes.
    g_instance = new Log(documents.isEmpty() ? QString() : documents + QStringLiteral("/app_logs"));
  }
  return *g_instance;
}

void test::resetLog() {
  {
    std::lock_guard lock(g_instanceMutex);
    // The next instance starts over, switching "storage" back on, with every other module off.
    delete g_instance;
    g_instance = nullptr;
  }
  std::lock_guard lock(g_switchMutex);
  g_logModules.clear();
}

void Log::d(const QString& module, const QString& message, const CallerInfo& caller) {
  log(LogLevel::debug, module, message, caller);
}

void Log::e(const QString& module, const QString& message, std::optional<CallerInfo> caller,
            std::source_location where) {
  log(LogLevel::error, module, message, caller ? *caller : logInfo(where));
}

void Log::log(LogLevel level, const QString& module, const QString& message,
              const CallerInfo& caller) {
  // The filter comes first: a line of a module that is off costs no instance
  // and no formatting.
  if (!checkPermission(level, module)) return;
  instance().logLine(level, module, message, caller);
}

void Log::logModuleSwitches(const QMap<QString, bool>& switches) {
  std::lock_guard lock(g_switchMutex);
  for (auto it = switches.cbegin(); it != switches.cend(); ++it)
    g_logModules[it.key()] = it.value();
}

void Log::logModuleSwitch(const QString& module, bool enabled) {
  std::lock_guard lock(g_switchMutex);
  g_logModules[module] = enabled;
}

bool Log::checkPermission(LogLevel level, const QString& module) {
  if (!levelEnabled(level)) return false;
  std::lock_guard lock(g_switchMutex);
  // An unknown module gives false.
  return g_logModules.value(module, false);
}

QCoro::Task<> Log::enableDeviceInfo() {
  QSettings store;
  // Only stored here; the logger reads the key only when initLogFile starts the logger.
  if (!store.value(QLatin1String(kDeviceInfoEnableKey)).toBool()) {
    store.setValue(QLatin1String(kDeviceInfoEnableKey), true);
  }
  co_return;
}

QString Log::formatLine(const QDateTime& at, LogLevel level, const QString& module,
                        const CallerInfo& caller, const QString& message) {
  const QTime time = at.time();
  // Only the last dot-separated part is kept: "app.routa" gives "ROUTA".
  const QString moduleTag = module.section(u'.', -1).toUpper();
  QString line;
  line.reserve(64 + message.size());
  line += u'[';
  line += dateDirName(at);
  line += u' ';
  line += twoDigits(time.hour()) + u':' + twoDigits(time.minute()) + u':' +
          twoDigits(time.second()) + u'.' + QString::number(time.msec());
  line += QStringLiteral("] [");
  line += logLevelTag(level);
  line += QStringLiteral("] [");
  line += moduleTag;
  line += QStringLiteral("] [");
  line += caller.file;
  line += u':';
  line += QString::number(caller.line);
  line += QStringLiteral("] ");
  line += message;
  line += u'\n';
  return line;
}

QString Log::currentFilePath() const {
  // The names are written on the owner thread and read from any thread, hence the lock.
  std::lock_guard lock(bufferMutex());
  if (m_fileName.isEmpty() || m_dateDirectory.isEmpty()) return {};
  return m_logDirectory + u'/' + m_dateDirectory + u'/' + m_fileName;
}

int Log::bufferedLineCount() const {
  std::lock_guard lock(bufferMutex());
  return static_cast<int>(m_buffer.size());
}

void Log::logLine(LogLevel level, const QString& module, const QString& message,
                  const CallerInfo& caller) {
  const QString line = formatLine(TimeSource::now(), level, module, caller, message);
  // Formatting happens first, so console-only lines keep the full format without the trailing
  // newline.
  if (t_reportingOwnFailure) {
    ConsolePrinter::print(line.trimmed());
    return;
  }
  bool startFlush = false;
  {
    std::lock_guard lock(bufferMutex());
    m_buffer.append(line);
    // Only the first line since the last flush chains a flush; later lines join the same batch.
    if (!m_flushPending) {
      m_flushPending = true;
      startFlush = true;
    }
  }
  if (startFlush) {
    chain([this] {
      flushBuffer();
      return true;
    });
  }
}

void Log::chain(FileOperation operation) {
  bool schedule = false;
  {
    std::lock_guard lock(bufferMutex());
    m_queue.append(std::move(operation));
    // At most one runQueue call is pending; runQueue clears the flag under this lock when the
    // queue is empty, so a later operation posts a new call.
    if (!m_queueScheduled) {
      m_queueScheduled = true;
      schedule = true;
    }
  }
  // Always queued: the flush runs after the current turn of the event loop,
  // so the lines of that turn form one batch.
  if (schedule) QMetaObject::invokeMethod(this, &Log::runQueue, Qt::QueuedConnection);
}

void Log::runQueue() {
  for (;;) {
    FileOperation operation;
    {
      std::lock_guard lock(bufferMutex());
      if (m_queue.isEmpty()) {
        m_queueScheduled = false;
        return;
      }
      // The operation runs outside the lock, since flushBuffer and the writers take the same
      // non-recursive mutex. Operations chained meanwhile are picked up by this same loop.
      operation = m_queue.takeFirst();
    }
    // Of the two chained operations, only the start can return false; the flush always returns
    // true.
    if (!operation()) m_failed = true;
  }
}

bool Log::initLogFile() {
  {
    QSettings store;
    // Read once per start; the midnight file uses the same setting.
    m_gatherAppInfo = store.value(QLatin1String(kDeviceInfoEnableKey)).toBool();
  }
  if (m_gatherAppInfo) {
    try {
      const PackageInfo info = packageInfo();
      // Left empty when gathering is off, so the header then shows four empty application values.
      m_appInfo = {info.appName, info.packageName, info.version, info.buildNumber};
    } catch (const std::exception& e) {
      m_appInfo.clear();
      m_appInfoError = QString::fromUtf8(e.what());
    }
  }
  if (!createDirectory(m_logDirectory)) {
    reportFailure(QStringLiteral("创建日志目录失败, 路径: ") + m_logDirectory);
    return false;
  }
  const QDateTime now = TimeSource::now();
  const QString dateDirectory = dateDirName(now);
  if (!createDirectory(m_logDirectory + u'/' + dateDirectory)) {
    reportFailure(QStringLiteral("创建日志目录失败, 路径: ") + m_logDirectory + u'/' +
                  dateDirectory);
    return false;
  }
  {
    std::lock_guard lock(bufferMutex());
    m_dateDirectory = dateDirectory;
    m_fileName = logFileName(now);
  }
  // The header's result is ignored: a failed header does not fail the start.
  writeDeviceAndAppInfo();
  return true;
}

void Log::flushBuffer() {
  QStringList lines;
  {
    std::lock_guard lock(bufferMutex());
    // Cleared in the same critical section as the swap, so any line added after it chains a new
    // flush.
    m_flushPending = false;
    lines.swap(m_buffer);
  }
  if (lines.isEmpty()) return;
  // Lines reach the console only here, a batch at a time, with their newlines trimmed.
  for (const QString& line : lines) ConsolePrinter::print(line.trimmed());
  // After a failed start nothing more is written; the lines were echoed and
  // are dropped rather than kept growing in memory.
  if (m_failed) return;
  // A failed append is reported but does not stop later appends, because the flush operation still
  // returns true.
  writeToFile(lines.join(QString()));
}

bool Log::writeToFile(const QString& text) {
  const QDateTime now = TimeSource::now();
  const QString dateDirectory = dateDirName(now);
  bool newFile = false;
  {
    std::lock_guard lock(bufferMutex());
    // The first append after the start sees the same date and uses the start's file. A line at
    // 00:00:03 on a new day instead opens the new day's directory with file 00_00_03.log and a
    // fresh header.
    if (dateDirectory != m_dateDirectory) {
      m_dateDirectory = dateDirectory;
      m_fileName = logFileName(now);
      newFile = true;
    }
  }
  if (newFile) {
    createDirectory(m_logDirectory + u'/' + dateDirectory);
    writeDeviceAndAppInfo();
  }
  const QString path = currentFilePath();
  QFile file(path);
  const QByteArray bytes = text.toUtf8();
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(bytes) != bytes.size() ||
      !file.flush()) {
    reportFailure(QStringLiteral("写入日志失败: ") + file.errorString() +
                  QStringLiteral(", 路径: ") + path);
    return false;
  }
  file.close();
  emit appended(path, text);
  return true;
}

bool Log::writeDeviceAndAppInfo() {
  const QString path = currentFilePath();
  // Empty until the start has set the directory and file names.
  if (path.isEmpty()) {
    reportFailure(QStringLiteral("日志文件名或日期目录为空，无法写入设备信息"));
    return false;
  }
  QFile file(path);
  // A file of the same name already holding lines (two starts within one
  // second) keeps them: the new header follows instead of replacing them.
  const QIODevice::OpenMode mode = file.exists() && file.size() > 0
                                       ? QIODevice::WriteOnly | QIODevice::Append
                                       : QIODevice::WriteOnly | QIODevice::Truncate;
  const QByteArray bytes = buildHeader().toUtf8();
  if (!file.open(mode) || file.write(bytes) != bytes.size() || !file.flush()) {
    reportFailure(QStringLiteral("写入设备和应用信息失败: ") + file.errorString());
    return false;
  }
  file.close();
  emit fileStarted(path);
  return true;
}

QString Log::buildHeader() const {
  QList<QPair<QString, QString>> device;
  if (m_gatherAppInfo) {
    try {
      device = deviceEntries();
    } catch (const std::exception& e) {
      device = {{QStringLiteral("获取设备信息失败"), QString::fromUtf8(e.what())}};
    }
  }
  QList<QPair<QString, QString>> app;
  if (!m_appInfoError.isEmpty()) {
    app = {{QStringLiteral("获取应用信息失败"), m_appInfoError}};
  } else {
    // Any list that does not hold exactly four items is shown as four empty values.
    const QStringList values = m_appInfo.size() == 4 ? m_appInfo : QStringList(4, QString());
    app = {{QStringLiteral("应用名称"), values[0]},
           {QStringLiteral("包名/标识符"), values[1]},
           {QStringLiteral("版本号"), values[2]},
           {QStringLiteral("构建号"), values[3]}};
  }
  QString header;
  header += QStringLiteral("******** 设备和应用信息 ********\n");
  header +=
      QStringLiteral("日志文件创建时间: ") + TimeSource::now().toString(Qt::ISODateWithMs) + u'\n';
  header += u'\n';
  header += QStringLiteral("设备信息:\n");
  for (const auto& [key, value] : device) header += key + QStringLiteral(": ") + value + u'\n';
  header += u'\n';
  header += QStringLiteral("应用信息:\n");
  for (const auto& [key, value] : app) header += key + QStringLiteral(": ") + value + u'\n';
  header += QStringLiteral("********************************\n\n");
  return header;
}

void Log::reportFailure(const QString& text) {
  // The outer value is restored rather than cleared, so a nested report keeps the flag set until
  // the outermost report ends.
  const bool outer = t_reportingOwnFailure;
  t_reportingOwnFailure = true;
  // The trace is routed back into this logger, and logLine sees the flag and prints to the console
  // instead of buffering.
  traceError(text);
  t_reportingOwnFailure = outer;
}

}  // namespace orvex
