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

namespace orvex {

using TraceFunction = std::function<void(const QString& text, bool isError)>;

// Replaces the hook; an empty function restores the qDebug default.
void setTraceFunction(TraceFunction function);

void trace(const QString& text, bool isError = false);
inline void traceError(const QString& text) { trace(text, true); }

}  // namespace orvex
