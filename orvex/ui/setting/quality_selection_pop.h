// QualitySelectionPop: the recording-quality list that opens over the
// settings screen's "Recording quality" value box.
//
// showQualityPop() opens it as the overlay dialog "QualitySelectionPop"
// (transparent mask, fade, top-left aligned) and completes with the tapped
// quality, or none when the user taps outside. Two rows, "Standard" and
// "High" in the current language; the quality in force is marked. Placed as
// the recording-resolution list is (RecordSelectionPop::panelPosition).
// Thread: GUI thread. The overlay service owns the popup once shown.
#pragma once

#include <optional>

#include <qcoro/qcorotask.h>

#include "capture/capture_service.h"
#include "ui/setting/selection_panel.h"

namespace orvex {

class QualitySelectionPop final : public SelectionPanel {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(QualitySelectionPop)

 public:
  static inline const QString kTag = QStringLiteral("QualitySelectionPop");
  static constexpr double kPanelWidth = 221;

  explicit QualitySelectionPop(RecordQuality current, QWidget* parent = nullptr);
  ~QualitySelectionPop() override;

  static QCoro::Task<std::optional<RecordQuality>> showQualityPop(RecordQuality current,
                                                                  QWidget* anchor);
};

}  // namespace orvex
