// Test support: measures taken off a picture of the cameras' test pattern
// (the simulated and the virtual cameras draw the same marks), to see what a
// camera's controls did to it.
#pragma once

#include <QImage>

namespace orvex::test {

// The mean luma (qGray) of `picture`; 0 for a null one.
inline double meanLuma(const QImage& picture) {
  if (picture.isNull()) return 0;
  const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
  double sum = 0;
  for (int y = 0; y < rgb.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int x = 0; x < rgb.width(); ++x) sum += qGray(line[x]);
  }
  return sum / (double(rgb.width()) * rgb.height());
}

// How many pixels of the middle row show the pattern's middle colour bar
// (green, the fourth of seven): the bar is 1/7 of the width unzoomed and
// grows with the zoom.
inline int middleBarWidth(const QImage& picture) {
  if (picture.isNull()) return 0;
  const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
  const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(rgb.height() / 2));
  int count = 0;
  for (int x = 0; x < rgb.width(); ++x) {
    if (qRed(line[x]) < 60 && qGreen(line[x]) > 140 && qBlue(line[x]) < 60) ++count;
  }
  return count;
}

}  // namespace orvex::test
