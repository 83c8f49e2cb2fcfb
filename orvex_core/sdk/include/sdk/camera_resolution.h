// The camera resolutions photos are sized to and the screens show.
#pragma once

#include <QMetaType>
#include <QString>

#include <array>

namespace orvex {

// Declaration order is the order getAvailableResolutions lists. Update
// kAllCameraResolutions and the size table in camera_resolution.cpp when you add one.
enum class CameraResolution {
  low,
  medium,
  high,
  fullHD,
  ultraHD,
  square640,
  square720,
  square1080,
  max,
};

inline constexpr std::array<CameraResolution, 9> kAllCameraResolutions = {
    CameraResolution::low,       CameraResolution::medium,     CameraResolution::high,
    CameraResolution::fullHD,    CameraResolution::ultraHD,    CameraResolution::square640,
    CameraResolution::square720, CameraResolution::square1080, CameraResolution::max,
};

// Pixels; max is 0 x 0 (the camera's own size: photos are not resized).
[[nodiscard]] int width(CameraResolution resolution);
[[nodiscard]] int height(CameraResolution resolution);

// "640 x 480"; "Max" for max.
[[nodiscard]] QString displayText(CameraResolution resolution);

// "CameraResolution.medium".
[[nodiscard]] QString toString(CameraResolution resolution);

}  // namespace orvex

Q_DECLARE_METATYPE(orvex::CameraResolution)
