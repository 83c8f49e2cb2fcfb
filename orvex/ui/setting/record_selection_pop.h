// RecordSelectionPop: the recording-resolution list that opens over the
// settings screen's video-setting value box.
//
// showResolutionPop() opens it as the overlay dialog "RecordSelectionPop"
// (transparent mask, fade, top-left aligned) and completes with the tapped
// value, or none when the user taps outside. The list holds the
// RecordResolution values of the camera's native shape (|w/h - native w/h|
// < 0.05, enumeration order); while the native size is unknown it holds all
// nine, and 500 ms later it is filtered once if the size has arrived. The
// row whose label equals the current value's is marked.
// Placement (design units): the 221-wide panel's left edge is the anchor's
// right edge - 222, its top edge the anchor's bottom edge - 31; a panel that
// would start left of or above the window starts at its edge.
// Thread: GUI thread. The overlay service owns the popup once shown.
#pragma once

#include <QList>
#include <QPoint>
#include <QRect>

#include <chrono>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/record_resolution.h"
#include "ui/setting/selection_panel.h"

namespace orvex {

class RecordSelectionPop final : public SelectionPanel {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(RecordSelectionPop)

 public:
  static inline const QString kTag = QStringLiteral("RecordSelectionPop");
  static constexpr double kPanelWidth = 221;
  static constexpr double kLeftFromAnchorRight = 222;
  static constexpr double kTopFromAnchorBottom = 31;
  static constexpr std::chrono::milliseconds kReload{500};

  // Loads the list at once (see above).
  explicit RecordSelectionPop(RecordResolution current, QWidget* parent = nullptr);
  ~RecordSelectionPop() override;

  static QCoro::Task<std::optional<RecordResolution>> showResolutionPop(RecordResolution current,
                                                                        QWidget* anchor);

  [[nodiscard]] const QList<RecordResolution>& recordList() const { return m_recordList; }
  [[nodiscard]] static QPoint panelPosition(const QRect& anchorRect);
  // The values of a native size's shape, in enumeration order; all of them
  // while a side is below 1.
  [[nodiscard]] static QList<RecordResolution> valuesForNativeSize(int nativeWidth,
                                                                   int nativeHeight);

 Q_SIGNALS:
  void recordListChanged();

 private:
  void setRecordList(QList<RecordResolution> list);

  RecordResolution m_current;
  QList<RecordResolution> m_recordList;
};

}  // namespace orvex
