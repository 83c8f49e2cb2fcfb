// Helpers for backends that report property text they did not read from a
// Windows buffer: they fail a value the same way a too-small buffer would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvex_core {

// True when `utf8`, as UTF-16 with the terminators of a multi-string (two
// NULs), fits a wide buffer of `buffer_bytes` bytes.
bool FitsWideBuffer(std::string_view utf8, std::size_t buffer_bytes);

// Milliseconds since the system started, suspend time included.
uint64_t BootTimeMs();

}  // namespace orvex_core
