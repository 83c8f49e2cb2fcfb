// ResolutionSelectionPop: the camera-resolution list that opens over the
// settings screen's camera-setting value box.
//
// showResolutionPop() opens it as the overlay dialog "ResolutionSelectionPop"
// (transparent mask, fade, top-left aligned) and completes with the tapped
// resolution, or none when the user taps outside. The list is the
// controller's availableResolutions, read when the popup opens and, while
// the camera's native size is still unknown, once more 500 ms later; it
// does not follow later changes. The row whose size equals the current
// resolution's is marked. Each row shows formatResolution and the
// _aspectRatioLabel of its size.
// Placement (design units): the 260-wide panel's left edge is the anchor's
// right edge - 260, its top edge the anchor's bottom edge - 31, so it covers
// the lower part of the value box; a panel that would start left of or above
// the window (anchor not laid out) starts at its edge.
// Thread: GUI thread. The overlay service owns the popup once shown.
#pragma once

#include <QList>
#include <QPoint>
#include <QRect>

#include <chrono>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "sdk/camera_resolution.h"
#include "ui/setting/selection_panel.h"

namespace orvex {

class DeviceController;

class ResolutionSelectionPop final : public SelectionPanel {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(ResolutionSelectionPop)

 public:
  static inline const QString kTag = QStringLiteral("ResolutionSelectionPop");
  static constexpr double kPanelWidth = 260;
  static constexpr double kLeftFromAnchorRight = 260;
  static constexpr double kTopFromAnchorBottom = 31;
  static constexpr std::chrono::milliseconds kReload{500};

  // Loads the list at once (see above); `controller` may be null (no rows).
  ResolutionSelectionPop(CameraResolution current, std::shared_ptr<DeviceController> controller,
                         QWidget* parent = nullptr);
  ~ResolutionSelectionPop() override;

  static QCoro::Task<std::optional<CameraResolution>> showResolutionPop(
      CameraResolution current, std::shared_ptr<DeviceController> controller, QWidget* anchor);

  [[nodiscard]] const QList<CameraResolution>& resolutionList() const { return m_resolutionList; }
  // The panel's top-left corner in window coordinates for an anchor there.
  [[nodiscard]] static QPoint panelPosition(const QRect& anchorRect);

  // "4:3", "16:9", "1:1" (each within 0.05, tested in that order), else the
  // ratio with two decimals and ":1" ("1.25:1"); "" when a side is below 1.
  [[nodiscard]] static QString _aspectRatioLabel(int width, int height);

 Q_SIGNALS:
  void resolutionListChanged();

 private:
  void load();

  CameraResolution m_current;
  std::shared_ptr<DeviceController> m_controller;
  QList<CameraResolution> m_resolutionList;
};

}  // namespace orvex
