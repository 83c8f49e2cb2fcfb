/*
 * Each way out returns a coroutine task that yields an error text, or none on success.
 * runProgramNow and callFileManager are the real programs and D-Bus calls, which
 * RevealLauncher::system() bundles with QDesktopServices::openUrl. revealInFileManager and
 * openFolderInFileManager only pick and order these calls through the launcher they are given, so
 * a test launcher fully replaces the system. On freedesktop systems, a failed D-Bus call falls
 * back to openUrl, and an error text is returned only when both fail.
 */
#include "ui/album/file_revealer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <memory>
#include <utility>

#include <qcoro/qcoroprocess.h>
#include <qcoro/qcorosignal.h>

namespace orvex {
namespace {

constexpr int kProgramLimitMs = 30000;
constexpr int kDBusLimitMs = 5000;

QCoro::Task<std::optional<QString>> runProgramNow(QString program, QStringList arguments) {
  // A program that does not exist would only fail after QProcess's own
  // time-out: look it up first.
  const QString executable = QStandardPaths::findExecutable(program);
  if (executable.isEmpty()) co_return QStringLiteral("program not found: ") + program;
  // The process lives in the coroutine frame, so it is destroyed when the task ends, after it
  // finished or the wait gave up.
  auto process = std::make_unique<QProcess>();
  process->setProgram(executable);
  process->setArguments(arguments);
  process->start();
  auto starting = qCoro(*process).waitForStarted(kProgramLimitMs);
  if (!co_await std::move(starting)) co_return process->errorString();
  // The wait's result is not checked, so an exit status or a run past the limit still yields
  // success once the program started.
  auto finishing = qCoro(*process).waitForFinished(kProgramLimitMs);
  co_await std::move(finishing);
  co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> callFileManager(QString method, QStringList uris,
                                                    QString startupId) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) co_return QStringLiteral("no session bus");
  QDBusMessage call =
      QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                     QStringLiteral("/org/freedesktop/FileManager1"),
                                     QStringLiteral("org.freedesktop.FileManager1"), method);
  // The order follows the FileManager1 method's arguments: the URI list, then the startup id,
  // which both callers pass empty.
  call << uris << startupId;
  auto watcher = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(call, kDBusLimitMs));
  // A call that already finished will not emit finished again, so awaiting the signal then would
  // never resume.
  if (!watcher->isFinished()) {
    auto finished = qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    co_await std::move(finished);
  }
  if (watcher->isError()) co_return watcher->error().message();
  co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> showItemsNow(QStringList uris, QString startupId) {
  auto calling = callFileManager(QStringLiteral("ShowItems"), uris, startupId);
  co_return co_await std::move(calling);
}

QCoro::Task<std::optional<QString>> showFoldersNow(QStringList uris, QString startupId) {
  auto calling = callFileManager(QStringLiteral("ShowFolders"), uris, startupId);
  co_return co_await std::move(calling);
}

}  // namespace

RevealPlatform currentRevealPlatform() {
#ifdef Q_OS_WIN
  return RevealPlatform::windows;
#else
  return RevealPlatform::freedesktop;
#endif
}

RevealLauncher RevealLauncher::system() {
  return {&runProgramNow, &showItemsNow, &showFoldersNow,
          [](QUrl url) { return QDesktopServices::openUrl(url); }};
}

QCoro::Task<std::optional<QString>> revealInFileManager(QString path, RevealPlatform platform,
                                                        RevealLauncher launcher) {
  if (platform == RevealPlatform::windows) {
    QString windowsPath = path;
    // Example: "C:/p/a.jpg" becomes "C:\p\a.jpg"; "/select," stays a separate argument ahead of
    // the path.
    windowsPath.replace(u'/', u'\\');
    const QStringList arguments{QStringLiteral("/select,"), windowsPath};
    auto running = launcher.runProgram(QStringLiteral("explorer"), arguments);
    co_return co_await std::move(running);
  }
  const QStringList uris{QUrl::fromLocalFile(path).toString()};
  auto showing = launcher.showItems(uris, QString());
  const std::optional<QString> error = co_await std::move(showing);
  if (!error) co_return std::nullopt;
  // The fallback opens the containing folder, so the file itself is not selected there.
  const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
  if (launcher.openUrl(folder)) co_return std::nullopt;
  // Both failures are reported together, e.g. "no session bus; cannot open /p".
  co_return *error + QStringLiteral("; cannot open ") + folder.toLocalFile();
}

QCoro::Task<std::optional<QString>> openFolderInFileManager(QString folder, RevealPlatform platform,
                                                            RevealLauncher launcher) {
  if (platform == RevealPlatform::windows) {
    QString windowsPath = folder;
    windowsPath.replace(u'/', u'\\');
    const QStringList arguments{windowsPath};
    auto running = launcher.runProgram(QStringLiteral("explorer"), arguments);
    co_return co_await std::move(running);
  }
  const QUrl url = QUrl::fromLocalFile(folder);
  const QStringList uris{url.toString()};
  auto showing = launcher.showFolders(uris, QString());
  const std::optional<QString> error = co_await std::move(showing);
  if (!error) co_return std::nullopt;
  // The desktop handler opens the same folder URL that ShowFolders was given; the D-Bus error is
  // dropped once it succeeds.
  if (launcher.openUrl(url)) co_return std::nullopt;
  co_return *error + QStringLiteral("; no handler opens ") + folder;
}

}  // namespace orvex
