/*
 * Builds the recording-resolution list from the SDK's native size and opens it anchored to a
 * widget. The constructor fills the rows at once. If the native size is not yet known, one timer
 * reloads them after kReload. setRecordList is the single path that stores the list, rebuilds the
 * rows and signals the change. showResolutionPop unwraps the popup's QVariant back into a
 * RecordResolution.
 */
#include "ui/setting/record_selection_pop.h"

#include <QColor>
#include <QVariant>

#include <algorithm>
#include <cmath>

#include "app_core/app_screen_info.h"
#include "app_core/overlay_service.h"
#include "base/time_source.h"
#include "sdk/orvex_sdk.h"

namespace orvex {

RecordSelectionPop::RecordSelectionPop(RecordResolution current, QWidget* parent)
    : SelectionPanel(kTag, kPanelWidth, RowLayout::plain, parent), m_current(current) {
  const OrvexSDK& sdk = orvexSDK();
  // Both sides must be positive. Otherwise valuesForNativeSize returns every value, and the
  // delayed reload is scheduled.
  const bool known = sdk.nativeWidth() > 0 && sdk.nativeHeight() > 0;
  setRecordList(valuesForNativeSize(sdk.nativeWidth(), sdk.nativeHeight()));
  if (!known) {
    TimeSource::singleShot(kReload, this, [this] {
      const OrvexSDK& now = orvexSDK();
      // The reload happens only if the size has arrived by then. If it has not, the unfiltered
      // list stays.
      if (now.nativeWidth() > 0 && now.nativeHeight() > 0) {
        setRecordList(valuesForNativeSize(now.nativeWidth(), now.nativeHeight()));
      }
    });
  }
}

RecordSelectionPop::~RecordSelectionPop() = default;

QList<RecordResolution> RecordSelectionPop::valuesForNativeSize(int nativeWidth, int nativeHeight) {
  const QList<RecordResolution> all = RecordResolution::values();
  if (nativeWidth < 1 || nativeHeight < 1) return all;
  // For a 1920x1080 camera, native is about 1.778, so only values whose width/height lies within
  // 0.05 of that are kept. If no value fits, the list is empty, and so is the panel.
  const double native = static_cast<double>(nativeWidth) / nativeHeight;
  QList<RecordResolution> fitting;
  for (const RecordResolution value : all) {
    const double ratio = static_cast<double>(value.width()) / value.height();
    if (std::abs(ratio - native) < 0.05) fitting << value;
  }
  return fitting;
}

void RecordSelectionPop::setRecordList(QList<RecordResolution> list) {
  m_recordList = std::move(list);
  QList<Row> rows;
  for (const RecordResolution value : std::as_const(m_recordList)) {
    Row row;
    row.text = value.label();
    // Rows are marked by comparing labels, so any value with the same label as m_current is
    // marked.
    row.marked = value.label() == m_current.label();
    row.value = QVariant::fromValue(value);
    rows << row;
  }
  setRows(rows);
  Q_EMIT recordListChanged();
}

QCoro::Task<std::optional<RecordResolution>> RecordSelectionPop::showResolutionPop(
    RecordResolution current, QWidget* anchor) {
  const OverlayService& overlay = OverlayService::instance();
  const QPoint position = panelPosition(overlay.anchorRect(anchor));
  auto* pop = new RecordSelectionPop(current);
  auto showing = showAnchored(pop, position);
  const std::optional<QVariant> result = co_await std::move(showing);
  // A dismissal value that cannot convert to RecordResolution is treated like a tap outside.
  if (!result || !result->canConvert<RecordResolution>()) co_return std::nullopt;
  co_return result->value<RecordResolution>();
}

QPoint RecordSelectionPop::panelPosition(const QRect& anchorRect) {
  // Worked example, assuming di(222) is 222 and di(31) is 31: an anchor at (500, 100) sized 300 x
  // 40 gives the corner (578, 109). Negative results are clamped to 0.
  const int left = anchorRect.x() + anchorRect.width() - di(kLeftFromAnchorRight);
  const int top = anchorRect.y() + anchorRect.height() - di(kTopFromAnchorBottom);
  return {std::max(0, left), std::max(0, top)};
}

}  // namespace orvex
