#include "cli/cli_main.h"

#include <QApplication>
#include <QStringList>

#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <variant>

#include "app_core/app_setup.h"
#include "base/guarded.h"
#include "cli/cli_request.h"
#include "cli/cli_runner.h"
#include "log_manager/console_printer.h"

namespace orvex::cli {
namespace {

void print(std::FILE* stream, const QString& text) {
  const QByteArray bytes = text.toUtf8();
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
  std::fflush(stream);
}

QCoro::Task<> runAndQuit(Request request, int& exitCode) {
  auto running = runRequest(std::move(request));
  exitCode = co_await std::move(running);
  // Queued: a request that fails before its first wait ends before exec() runs.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [] { QCoreApplication::exit(); }, Qt::QueuedConnection);
}

}  // namespace

int runCommandLine(int argc, char** argv, const std::function<void()>& loadPlugins) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const auto parsed = parseCommandLine(arguments);
  if (const auto* error = std::get_if<UsageError>(&parsed)) {
    print(stderr,
          QStringLiteral("orvex: %1\nSee 'orvex help' for the usage.\n").arg(error->message));
    return static_cast<int>(ExitCode::usage);
  }
  const Request request = std::get<Request>(parsed);
  if (request.subcommand == Subcommand::help) {
    print(stdout, helpText(request.helpTopic));
    return static_cast<int>(ExitCode::done);
  }
  // Standard output carries the answer alone: libraries (the device plugin
  // among them) print chatter there, so descriptor 1 goes to /dev/null and the
  // answer to a copy of the original.
  std::fflush(stdout);
  const int answer = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (answer >= 0 && sink >= 0) {
    ::dup2(sink, STDOUT_FILENO);
    setAnswerDescriptor(answer);
  }
  if (sink >= 0) ::close(sink);
  // No window is ever shown: the offscreen platform needs no display.
  qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
  installGuardedZone();
  QApplication app(argc, argv);
  ConsolePrinter::setEnabled(false);
  AppSetup::installTraceHook();
  if (loadPlugins) loadPlugins();
  int exitCode = static_cast<int>(ExitCode::captureFailed);
  spawn(runAndQuit(request, exitCode));
  app.exec();
  return exitCode;
}

}  // namespace orvex::cli
