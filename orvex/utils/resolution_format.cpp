/*
 * Builds the resolution text; for example 1920 x 1080 is 2,073,600 pixels, which gives "2.1MP",
 * and the gcd of 120 reduces the sides to 16:9.
 */
#include "utils/resolution_format.h"

#include <numeric>

namespace orvex {

QString formatResolution(int width, int height) {
  if (width < 1 || height < 1) return QStringLiteral("--");
  const double megapixels = static_cast<double>(width) * height / 1'000'000.0;
  const int divisor = std::gcd(width, height);
  return QStringLiteral("%1MP %2:%3 (%4*%5)")
      .arg(megapixels, 0, 'f', 1)
      .arg(width / divisor)
      .arg(height / divisor)
      .arg(width)
      .arg(height);
}

}  // namespace orvex
