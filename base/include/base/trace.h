// The application's one trace hook.
//
// Every diagnostic trace line of the application (SDK, managers, screens) goes
// through trace(). At start-up the shell points the hook at the logger (debug
// lines of the module "AppCore.routa", error lines when flagged); tests point
// it at a recorder. Until then lines go to qDebug.
// Thread: call from any thread; the hook is called on the caller's thread, so
// a hook must be thread-safe (the logger's is).
#pragma once

#include <QString>

#include <functional>
#include <source_location>

namespace orvex {

using TraceFunction = std::function<void(const QString& text, bool isError)>;

// Replaces the hook; an empty function restores the qDebug default.
void setTraceFunction(TraceFunction function);

// `caller` is the place of the call; the hook reads it with traceCaller().
void trace(const QString& text, bool isError = false,
           std::source_location caller = std::source_location::current());
inline void traceError(const QString& text,
                       std::source_location caller = std::source_location::current()) {
  trace(text, true, caller);
}

// Inside a hook: where the trace() call being delivered on this thread was
// made (the logger writes it as the caller's file and line).
[[nodiscard]] std::source_location traceCaller();

}  // namespace orvex
