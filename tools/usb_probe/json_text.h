// Channel values as JSON text: maps keep their order, so a device record
// prints its keys in the order the plugin built it.
#pragma once

#include <string>

#include "host/client/encodable_value.h"

namespace usb_probe {

// One line of JSON, without a newline. Strings are escaped; bytes that are no
// valid UTF-8 become U+FFFD; non-finite floats become null; a map key that is
// not a string is written as the JSON text of the key.
std::string ToJson(const host::EncodableValue& value);

}  // namespace usb_probe
