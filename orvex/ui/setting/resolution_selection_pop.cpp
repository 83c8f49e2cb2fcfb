/*
 * Builds the camera-resolution list from a DeviceController and opens it anchored to a widget.
 * load reads the controller's available resolutions and rebuilds the rows with their size text and
 * aspect label. It runs in the constructor and, if the SDK's native width is still below 1, once
 * more after kReload. showResolutionPop unwraps the popup's QVariant back into a CameraResolution.
 */
#include "ui/setting/resolution_selection_pop.h"

#include <QColor>
#include <QVariant>

#include <algorithm>
#include <cmath>

#include "app_core/app_screen_info.h"
#include "app_core/overlay_service.h"
#include "base/time_source.h"
#include "managers/device_controller.h"
#include "sdk/orvex_sdk.h"
#include "utils/resolution_format.h"

namespace orvex {

ResolutionSelectionPop::ResolutionSelectionPop(CameraResolution current,
                                               std::shared_ptr<DeviceController> controller,
                                               QWidget* parent)
    : SelectionPanel(kTag, kPanelWidth, RowLayout::withTrailing, parent),
      m_current(current),
      m_controller(std::move(controller)) {
  load();
  // Only the native width is tested here. The reload calls load again whatever the size is by
  // then.
  if (orvexSDK().nativeWidth() < 1) TimeSource::singleShot(kReload, this, [this] { load(); });
}

ResolutionSelectionPop::~ResolutionSelectionPop() = default;

void ResolutionSelectionPop::load() {
  // With no controller the list is empty. That gives zero rows and a panel of zero height, which
  // paints nothing.
  m_resolutionList =
      m_controller ? m_controller->availableResolutions() : QList<CameraResolution>();
  QList<Row> rows;
  for (const CameraResolution resolution : std::as_const(m_resolutionList)) {
    const int w = orvex::width(resolution);
    const int h = orvex::height(resolution);
    Row row;
    row.text = formatResolution(w, h);
    row.trailing = _aspectRatioLabel(w, h);
    // The current row is matched by width and height only, not by the whole CameraResolution
    // value.
    row.marked = w == orvex::width(m_current) && h == orvex::height(m_current);
    row.value = QVariant::fromValue(resolution);
    rows << row;
  }
  setRows(rows);
  Q_EMIT resolutionListChanged();
}

QCoro::Task<std::optional<CameraResolution>> ResolutionSelectionPop::showResolutionPop(
    CameraResolution current, std::shared_ptr<DeviceController> controller, QWidget* anchor) {
  const OverlayService& overlay = OverlayService::instance();
  // The anchor is read now, when the popup is built.
  const QPoint position = panelPosition(overlay.anchorRect(anchor));
  auto* pop = new ResolutionSelectionPop(current, std::move(controller));
  auto showing = showAnchored(pop, position);
  const std::optional<QVariant> result = co_await std::move(showing);
  // A dismissal value that cannot convert to CameraResolution is treated like a tap outside.
  if (!result || !result->canConvert<CameraResolution>()) co_return std::nullopt;
  co_return result->value<CameraResolution>();
}

QPoint ResolutionSelectionPop::panelPosition(const QRect& anchorRect) {
  // Worked example, assuming di(260) is 260 and di(31) is 31: an anchor at (500, 100) sized 300 x
  // 40 gives the corner (540, 109). Negative coordinates are clamped to 0.
  const int left = anchorRect.x() + anchorRect.width() - di(kLeftFromAnchorRight);
  const int top = anchorRect.y() + anchorRect.height() - di(kTopFromAnchorBottom);
  return {std::max(0, left), std::max(0, top)};
}

QString ResolutionSelectionPop::_aspectRatioLabel(int width, int height) {
  if (width < 1 || height < 1) return {};
  // Worked example: 640x480 gives 1.333…, which is within 0.05 of 4/3, so the label is "4:3".
  // 1920x1080 gives 1.777…, which falls in the 16:9 band.
  const double r = static_cast<double>(width) / height;
  if (std::abs(r - 4.0 / 3.0) < 0.05) return QStringLiteral("4:3");
  if (std::abs(r - 16.0 / 9.0) < 0.05) return QStringLiteral("16:9");
  if (std::abs(r - 1.0) < 0.05) return QStringLiteral("1:1");
  return QString::number(r, 'f', 2) + QStringLiteral(":1");
}

}  // namespace orvex
