#include "console.h"

#include <cstdio>
#include <string>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#endif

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
  if (const ConsoleSink& sink = Sink()) {
    sink(utf8_line);
    return;
  }
#ifdef _WIN32
  int length = MultiByteToWideChar(CP_UTF8, 0, utf8_line.data(), static_cast<int>(utf8_line.size()),
                                   nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0) {
    MultiByteToWideChar(CP_UTF8, 0, utf8_line.data(), static_cast<int>(utf8_line.size()),
                        wide.data(), length);
  }
  std::fputws(wide.c_str(), stdout);
  std::fputwc(L'\n', stdout);
  std::fflush(stdout);
#else
  ConsoleLine(utf8_line);
#endif
}

void SetConsoleSinkForTesting(ConsoleSink sink) {
  Sink() = std::move(sink);
}

}  // namespace orvex_core
