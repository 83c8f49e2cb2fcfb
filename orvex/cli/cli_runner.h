// Runs one command-line request (orvex list / photo / video) on the
// application's own engine: the SDK and its capture service, the device
// pairing, the device controller's photo and recording steps, the album
// folder and the controls store, exactly as the window uses them.
//
// Streams: standard output carries only the answer (the list, the written
// path, or the PNG for `photo --output -`); messages go to standard error,
// and progress (countdown, recording time, re-encoding) too, but only when
// standard error is a terminal.
// Thread: GUI thread, inside a running application object whose plugin is
// loaded; the task never throws.
#pragma once

#include <qcoro/qcorotask.h>

#include "cli/cli_request.h"

namespace orvex::cli {

// Where the answer is written: the process's standard output as it was
// given (the caller points the descriptor 1 elsewhere, since libraries print
// chatter there). Standard output when never set.
void setAnswerDescriptor(int fd);

// Runs `request` (not help) and yields the exit code (ExitCode as int).
// SIGINT and SIGTERM end a recording early (what was recorded is kept); one
// during the re-encoding ends that (the recording stays as recorded).
QCoro::Task<int> runRequest(Request request);

}  // namespace orvex::cli
