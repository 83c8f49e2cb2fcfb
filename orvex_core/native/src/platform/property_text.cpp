/*
 * Helpers for backends: one counts UTF-16 units from UTF-8 lead bytes, the other is a
 * boot-relative millisecond clock.
 */
#include "property_text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

namespace orvex_core {

bool FitsWideBuffer(std::string_view utf8, std::size_t buffer_bytes) {
  std::size_t units = 2;  // the terminators
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    // Example: "é" plus a four-byte emoji gives 1 + 2 units, plus 2 terminators, which is 5 units
    // or 10 bytes.
    units += c >= 0xF0 ? 2 : 1;        // a four-byte sequence is a surrogate pair
  }
  return units * 2 <= buffer_bytes;
}

uint64_t BootTimeMs() {
#ifdef _WIN32
  return GetTickCount64();
#else
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
#endif
}

}  // namespace orvex_core
