/*
 * Builds the two-row recording-quality list and opens it anchored to a widget. The popup's
 * QVariant result is turned back into a RecordQuality, or none.
 */
#include "ui/setting/quality_selection_pop.h"

#include <QVariant>

#include "app_core/overlay_service.h"
#include "managers/devices_manager.h"
#include "ui/setting/record_selection_pop.h"
#include "ui/setting/setting_logic.h"

namespace orvex {

QualitySelectionPop::QualitySelectionPop(RecordQuality current, QWidget* parent)
    : SelectionPanel(kTag, kPanelWidth, RowLayout::plain, parent) {
  QList<Row> rows;
  // The rows follow the order of this list, so Standard always comes first.
  for (const RecordQuality quality : {RecordQuality::standard, RecordQuality::high}) {
    Row row;
    row.text = SettingLogic::qualityText(quality);
    row.marked = quality == current;
    // The row stores the quality as a plain int; showQualityPop compares that int with each enum
    // value.
    row.value = QVariant::fromValue(static_cast<int>(quality));
    rows << row;
  }
  setRows(rows);
}

QualitySelectionPop::~QualitySelectionPop() = default;

QCoro::Task<std::optional<RecordQuality>> QualitySelectionPop::showQualityPop(RecordQuality current,
                                                                              QWidget* anchor) {
  const QPoint position =
      RecordSelectionPop::panelPosition(OverlayService::instance().anchorRect(anchor));
  auto showing = showAnchored(new QualitySelectionPop(current), position);
  const std::optional<QVariant> result = co_await std::move(showing);
  if (!result) co_return std::nullopt;
  // A result that is not an int, or an int that matches neither quality, is treated the same as a
  // tap outside and yields none.
  bool ok = false;
  const int value = result->toInt(&ok);
  if (!ok) co_return std::nullopt;
  if (value == static_cast<int>(RecordQuality::high)) co_return RecordQuality::high;
  if (value == static_cast<int>(RecordQuality::standard)) co_return RecordQuality::standard;
  co_return std::nullopt;
}

}  // namespace orvex
