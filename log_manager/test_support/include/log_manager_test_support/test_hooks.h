// What tests (and only tests) may do to the logger's process-wide state.
// Defined in the logger's own sources, which alone reach that state; declared
// here, outside the public headers, so that no product code can call them.
#pragma once

#include <QString>

#include <functional>

namespace orvex::test {

// Drops the logger (its pending lines are lost) and the module table, so the
// next call starts a new logger in the current documents folder.
void resetLog();

// Console lines go to `sink` instead of standard output; empty restores it.
// Thread: any.
void setConsoleSink(std::function<void(const QString&)> sink);

}  // namespace orvex::test
