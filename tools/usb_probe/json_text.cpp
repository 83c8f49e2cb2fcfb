/*
 * Serialises an host::EncodableValue tree into one line of compact JSON by recursion. Append picks
 * a branch by the alternative the value holds. Strings go through AppendString, which copies valid
 * UTF-8 sequences as they stand (checked by Utf8Length) and escapes quotes, backslashes and
 * control bytes. Numbers go through AppendDouble or std::to_string, typed vectors print as JSON
 * arrays, and maps are written in their own iteration order.
 */
#include "json_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace usb_probe {
namespace {

// Length of the valid UTF-8 sequence starting at text[i], or 0.
std::size_t Utf8Length(const std::string& text, std::size_t i) {
  // byte() reads without a bounds check; byte(0) is in range because the caller's i is below
  // text.size(), and each later byte is read only after cont() has checked its index.
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  auto cont = [&](std::size_t k) { return i + k < text.size() && (byte(k) & 0xC0) == 0x80; };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) return 1;
  // Lead bytes 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms.
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    // Rejects overlong three-byte forms (E0 followed by a byte below A0) and UTF-16 surrogates (ED
    // followed by A0 or above).
    if ((b0 == 0xE0 && byte(1) < 0xA0) || (b0 == 0xED && byte(1) >= 0xA0)) return 0;
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    // Rejects overlong four-byte forms (F0 below 90) and code points above U+10FFFF (F4 with 90 or
    // above).
    if ((b0 == 0xF0 && byte(1) < 0x90) || (b0 == 0xF4 && byte(1) >= 0x90)) return 0;
    return 4;
  }
  return 0;
}

void AppendString(std::string& out, const std::string& text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
      ++i;
    } else {
      std::size_t length = Utf8Length(text, i);
      if (length == 0) {
        // Each invalid byte gives one U+FFFD and scanning resumes at the next byte: "\xC3(" gives
        // U+FFFD followed by "(".
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(text, i, length);
        i += length;
      }
    }
  }
  out += '"';
}

void AppendDouble(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[32];
  // to_chars without a format writes the shortest text that reads back as the same double, so 0.1
  // prints as 0.1 and 1e21 as 1e+21.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, ec == std::errc() ? end : buffer);
}

template <typename T>
void AppendNumbers(std::string& out, const std::vector<T>& values) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    // Byte vectors print as numbers, not as text: {1, 255} becomes [1,255], because std::to_string
    // promotes uint8_t to int.
    if constexpr (std::is_floating_point_v<T>) {
      AppendDouble(out, values[i]);
    } else {
      out += std::to_string(values[i]);
    }
  }
  out += ']';
}

void Append(std::string& out, const host::EncodableValue& value) {
  if (value.IsNull()) {
    out += "null";
  } else if (const auto* b = value.get_if<bool>()) {
    out += *b ? "true" : "false";
  } else if (const auto* i32 = value.get_if<int32_t>()) {
    out += std::to_string(*i32);
  } else if (const auto* i64 = value.get_if<int64_t>()) {
    out += std::to_string(*i64);
  } else if (const auto* d = value.get_if<double>()) {
    AppendDouble(out, *d);
  } else if (const auto* s = value.get_if<std::string>()) {
    AppendString(out, *s);
  } else if (const auto* bytes = value.get_if<std::vector<uint8_t>>()) {
    AppendNumbers(out, *bytes);
  } else if (const auto* ints = value.get_if<std::vector<int32_t>>()) {
    AppendNumbers(out, *ints);
  } else if (const auto* longs = value.get_if<std::vector<int64_t>>()) {
    AppendNumbers(out, *longs);
  } else if (const auto* doubles = value.get_if<std::vector<double>>()) {
    AppendNumbers(out, *doubles);
  } else if (const auto* list = value.get_if<host::EncodableList>()) {
    out += '[';
    for (std::size_t i = 0; i < list->size(); ++i) {
      if (i > 0) out += ',';
      Append(out, (*list)[i]);
    }
    out += ']';
  } else if (const auto* map = value.get_if<host::EncodableMap>()) {
    out += '{';
    bool first = true;
    for (const auto& [key, entry] : *map) {
      if (!first) out += ',';
      first = false;
      if (const auto* name = key.get_if<std::string>()) {
        AppendString(out, *name);
      } else {
        // A key that is not a string is first serialised, then quoted as a string, so key 7
        // becomes "7" and a list key [1,2] becomes "[1,2]".
        AppendString(out, ToJson(key));
      }
      out += ':';
      Append(out, entry);
    }
    out += '}';
  }
}

}  // namespace

std::string ToJson(const host::EncodableValue& value) {
  std::string out;
  Append(out, value);
  return out;
}

}  // namespace usb_probe
