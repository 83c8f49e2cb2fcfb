// The text of a picture size on the settings screen: megapixels, reduced
// ratio and size, "2.1MP 16:9 (1920*1080)". Pure function.
#pragma once

#include <QString>

namespace orvex {

// "--" when either side is below 1; otherwise width x height / 1,000,000
// with one decimal (rounded) and "MP", a blank, width:height divided by their
// greatest common divisor, and " (width*height)".
[[nodiscard]] QString formatResolution(int width, int height);

}  // namespace orvex
