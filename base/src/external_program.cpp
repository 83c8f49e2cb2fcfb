#include "base/external_program.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#endif

namespace orvex {

QString programBesideExecutable(const QString& name, const ProgramLookup& lookup) {
  QString dir = lookup.executableDir;
  if (dir.isEmpty() && QCoreApplication::instance() != nullptr) {
    dir = QCoreApplication::applicationDirPath();
  }
#ifdef Q_OS_WIN
  const QString file = name + QStringLiteral(".exe");
#else
  const QString& file = name;
#endif
  return dir.isEmpty() ? QString() : QDir(dir).filePath(file);
}

QString findProgram(const QString& name, const ProgramLookup& lookup) {
  const QString besidePath = programBesideExecutable(name, lookup);
  if (!besidePath.isEmpty()) {
    const QFileInfo beside(besidePath);
    if (beside.isFile() && beside.isExecutable()) return beside.absoluteFilePath();
  }
#ifdef Q_OS_WIN
  return {};
#else
  // findExecutable() searches PATH when given no folders; an explicit empty
  // list means "nowhere else".
  if (lookup.searchPath && lookup.searchPath->isEmpty()) return {};
  return QStandardPaths::findExecutable(name, lookup.searchPath.value_or(QStringList{}));
#endif
}

void killWithParent(QProcess& process) {
#ifdef Q_OS_LINUX
  const pid_t parent = ::getpid();
  process.setChildProcessModifier([parent] {
    // Runs in the child between fork and exec: async-signal-safe calls only.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent died before the call: nobody would send the signal.
    if (::getppid() != parent) ::_exit(1);
  });
#else
  Q_UNUSED(process);
#endif
}

}  // namespace orvex
