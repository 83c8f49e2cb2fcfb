// The command line's subcommands: what `orvex list`, `orvex photo`,
// `orvex video` and `orvex help` ask for, read with QCommandLineParser, and
// their help texts.
//
// The first argument chooses the subcommand (isSubcommand()); everything
// after it is that subcommand's options. parseCommandLine() never exits and
// never prints: a bad command line yields the text to print and usage exit.
// Values are only checked for form here (numbers, ranges, NAME=VALUE pairs);
// whether a camera or a control exists is known only once the cameras are
// listed.
// Thread: any (pure functions of their arguments).
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace orvex::cli {

// The process's exit status; scripts act on these.
enum class ExitCode : int {
  done = 0,
  captureFailed = 1,  // the camera or the disk failed (the message is on stderr)
  usage = 2,          // a bad command line, or a selector that names several cameras
  noCamera = 3,       // no camera at all, or none that the selector names
  cameraBusy = 4,     // the camera is in use by the window or another program
};

enum class Subcommand { list, photo, video, help };

struct Request {
  Subcommand subcommand = Subcommand::help;
  bool json = false;      // list
  bool probe = true;      // list: open each camera (in-use state, controls)
  QString camera;         // photo, video: the selector; empty = the window's choice
  int countdown_s = 0;    // photo
  QString output;         // photo, video: a file, "-" (photo: stdout), empty = the album
  double duration_s = 0;  // video
  bool reencode = true;   // video
  QList<QPair<QString, QString>> controls;  // photo, video: NAME=VALUE, in order
  QString helpTopic;                        // help: a subcommand name, empty = general help
};

struct UsageError {
  QString message;  // one line, without the "orvex: " prefix
};

// Whether `argument` (argv[1]) names a subcommand: then the command line runs
// instead of the window.
[[nodiscard]] bool isSubcommand(const QString& argument);

// Reads `arguments` (argv, program name first).
[[nodiscard]] std::variant<Request, UsageError> parseCommandLine(const QStringList& arguments);

// The help text of a subcommand ("list", "photo", "video"), or the general
// help for an empty topic; empty for an unknown topic.
[[nodiscard]] QString helpText(const QString& topic);

// A recording is at most 15 minutes long, as in the window; a countdown at
// most an hour.
inline constexpr int kMaxCountdown_s = 3600;
inline constexpr double kMaxDuration_s = 15 * 60;

}  // namespace orvex::cli
