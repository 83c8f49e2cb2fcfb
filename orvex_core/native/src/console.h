// The plugin's diagnostic lines: plain lines on standard output, each ended
// with a newline and flushed at once, with no prefix, level or time.
// Thread: the host's platform thread (the plugin has no other).
#pragma once

#include <functional>
#include <string_view>

namespace orvex_core {

// Writes one line to standard output.
void ConsoleLine(std::string_view line);

// Writes one line that carries platform (wide) text, converted to UTF-8, to
// standard output like every other line.
void ConsoleWideLine(std::string_view utf8_line);

// Tests and benchmarks take the lines instead of standard output; an empty
// function restores standard output.
using ConsoleSink = std::function<void(std::string_view line)>;
void SetConsoleSinkForTesting(ConsoleSink sink);

}  // namespace orvex_core
