// Small text helpers.
#pragma once

#include <QString>

#include <optional>

namespace orvex {

// True when the text exists and is not empty (a blank counts as a text).
[[nodiscard]] inline bool isNotEmptyOrNull(const std::optional<QString>& text) {
  return text.has_value() && !text->isEmpty();
}
// A null QString counts as none.
[[nodiscard]] inline bool isNotEmptyOrNull(const QString& text) {
  return !text.isEmpty();
}

}  // namespace orvex
