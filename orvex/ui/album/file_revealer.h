// Showing a file in the system's file manager, without a shell.
//
// Windows: the program "explorer" with the two arguments "/select," and the
// path with every "/" turned into a backslash; the call waits for the program
// to end and ignores its exit status (it counts as done once it started).
// Linux and other freedesktop systems: the file manager's D-Bus method
// org.freedesktop.FileManager1.ShowItems with the file's URL; when no file
// manager answers, the containing folder is opened with the desktop's URL
// handler instead.
//
// Opening a folder (openFolderInFileManager) goes the same ways: "explorer"
// with the folder on Windows; FileManager1.ShowFolders, else the desktop's
// handler of folders, elsewhere.
//
// The ways out (start a program, call ShowItems or ShowFolders, open a URL)
// are a RevealLauncher so tests can record what would have been started, or
// play a desktop without a file manager.
// Thread: GUI thread; nothing here blocks it (the program and the D-Bus call
// are awaited).
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

namespace orvex {

enum class RevealPlatform { windows, freedesktop };

// The platform this build runs on.
[[nodiscard]] RevealPlatform currentRevealPlatform();

struct RevealLauncher {
  // Starts `program` with `arguments` and waits for it to end; the error text
  // when it could not be started.
  std::function<QCoro::Task<std::optional<QString>>(QString program, QStringList arguments)>
      runProgram;
  // FileManager1.ShowItems(uris, startupId); the error text when it failed.
  std::function<QCoro::Task<std::optional<QString>>(QStringList uris, QString startupId)> showItems;
  // FileManager1.ShowFolders(uris, startupId); the error text when it failed.
  std::function<QCoro::Task<std::optional<QString>>(QStringList uris, QString startupId)>
      showFolders;
  // Opens `url` with the desktop's handler; false when nothing handled it.
  std::function<bool(QUrl url)> openUrl;

  // The real ones: QProcess (looked up first, 30 s limit), the session bus
  // (5 s limit) and QDesktopServices.
  [[nodiscard]] static RevealLauncher system();
};

// The error text, or none when the file manager was reached.
QCoro::Task<std::optional<QString>> revealInFileManager(QString path, RevealPlatform platform,
                                                        RevealLauncher launcher);

// The error text, or none when a file manager shows `folder`.
QCoro::Task<std::optional<QString>> openFolderInFileManager(QString folder, RevealPlatform platform,
                                                            RevealLauncher launcher);

}  // namespace orvex
