// Text forms of channel values and of the SDK's enumerations, as they appear
// in trace lines: maps as {key: value, ...}, lists as [a, b], null as "null",
// whole doubles with ".0", and enumeration values as "Type.value".
#pragma once

#include <QString>

#include <optional>

#include "host/client/encodable_value.h"

namespace orvex {

[[nodiscard]] QString valueText(const host::EncodableValue& value);

// "null" for an absent value, the value otherwise.
[[nodiscard]] QString optionalText(const std::optional<QString>& value);
[[nodiscard]] QString optionalText(const std::optional<int>& value);

}  // namespace orvex
