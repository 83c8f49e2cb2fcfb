// Texts of failures for trace lines and status records.
#pragma once

#include <QString>

#include <exception>

namespace orvex {

// The failure's own text (a CaptureError's message, else what()).
[[nodiscard]] QString errorText(const std::exception& error);
[[nodiscard]] QString errorText(std::exception_ptr error);

// What stands in for a stack trace: C++ exceptions carry none, so the line
// names the failure's type.
[[nodiscard]] QString stackTraceText(std::exception_ptr error);

}  // namespace orvex
