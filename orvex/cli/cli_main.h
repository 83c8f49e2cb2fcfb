// The command line's start: `orvex list|photo|video|help ...` runs here
// instead of the window.
//
// It reads the arguments (a bad command line or a help request is answered
// before anything starts), then starts the application object on Qt's
// offscreen platform (no display is needed, and none is opened), points the
// trace hook at the usual log, lets the host load the device plugin, runs
// the request and returns its exit code. Console echo of the log is off:
// standard output carries only the command's answer.
// Thread: the main thread, before any application object exists.
#pragma once

#include <functional>

namespace orvex::cli {

// `loadPlugins` runs once the application object exists (the native host's
// part, as for the window).
int runCommandLine(int argc, char** argv, const std::function<void()>& loadPlugins);

}  // namespace orvex::cli
