// The external programs the application starts (ffmpeg and ffprobe), found
// one way everywhere, and children that never outlive the application.
//
// Thread: any.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QProcess;

namespace orvex {

// Where to look for a program: the folder of the running executable first
// (empty: the application's), then, except on Windows, `searchPath` (none:
// the PATH; an empty list: nowhere else). On Windows the program is only
// looked for beside the executable, as "<name>.exe".
struct ProgramLookup {
  QString executableDir;
  std::optional<QStringList> searchPath;
};

// The program's path, "" when it is not found.
[[nodiscard]] QString findProgram(const QString& name, const ProgramLookup& lookup = {});
// The path beside the executable the look-up tries first.
[[nodiscard]] QString programBesideExecutable(const QString& name,
                                              const ProgramLookup& lookup = {});

// Makes the process `process` starts die with this process (Linux: the
// parent-death signal, SIGKILL), so that a crash or a kill of the application
// leaves no encoder running. Call before start(). The signal follows the
// thread that starts the process: start children on a thread that outlives
// them (the GUI thread, or a worker that waits for its child).
void killWithParent(QProcess& process);

}  // namespace orvex
