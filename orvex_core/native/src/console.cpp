#include "console.h"

#include <cstdio>
#include <string>
#include <utility>

namespace orvex_core {
namespace {

ConsoleSink& Sink() {
  static ConsoleSink sink;
  return sink;
}

}  // namespace

void ConsoleLine(std::string_view line) {
  if (const ConsoleSink& sink = Sink()) {
    sink(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void ConsoleWideLine(std::string_view utf8_line) {
  // Written as UTF-8 through the same stream as every other line. The C
  // runtime's wide output on Windows converts through the "C" locale: a
  // character it cannot map ends the line there (the newline is lost and
  // the next line runs on), and on a stream in binary mode it writes raw
  // UTF-16 between the narrow lines.
  ConsoleLine(utf8_line);
}

void SetConsoleSinkForTesting(ConsoleSink sink) {
  Sink() = std::move(sink);
}

}  // namespace orvex_core
