// DeviceSelectionPop: the list of plugged-in USB devices that drops down
// below the capture screen's device chip.
//
// showDeviceSelectionPop() opens it as the overlay dialog "DeviceSelectionPop"
// (transparent mask, fade) and completes with the tapped device, or none when
// the user taps outside. Each opening builds a new popup that fetches the
// list once (loadData, started by the constructor): it shows at once with no
// rows and fills in when the SDK answers; it does not follow later plug
// events. The panel's top edge lies 3 below the anchor's bottom edge (3 from
// the window's top when the anchor is not laid out); it is centred in the
// window, not on the anchor. Sizes are design units (orvex::d).
// Thread: GUI thread. The overlay service owns the popup once shown.
#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

#include <qcoro/qcorotask.h>

#include "sdk/usb_device.h"

class QVBoxLayout;

namespace orvex {

class DeviceSelectionPop final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(DeviceSelectionPop)

 public:
  static inline const QString kTag = QStringLiteral("DeviceSelectionPop");

  // Design units of the panel and its rows.
  static constexpr double kPanelWidth = 250;
  static constexpr double kPadding = 10;
  static constexpr double kRowHeight = 45;
  static constexpr double kGapBelowAnchor = 3;

  // `anchor` may be null; `currentDevice` is the device to mark, if any.
  DeviceSelectionPop(QWidget* anchor, std::optional<UsbDevice> currentDevice,
                     QWidget* parent = nullptr);
  ~DeviceSelectionPop() override;

  static QCoro::Task<std::optional<UsbDevice>> showDeviceSelectionPop(
      QWidget* anchor, std::optional<UsbDevice> currentDevice);

  // Fetches the inserted devices once; an answer of none (or a failure)
  // leaves the list as it is.
  QCoro::Task<> loadData();

  [[nodiscard]] const QList<UsbDevice>& deviceList() const { return m_deviceList; }
  // The row widgets, in list order (tests tap them).
  [[nodiscard]] QList<QWidget*> rows() const;
  // The index of the marked row, or -1.
  [[nodiscard]] int markedRow() const;
  // The panel's top-left corner in the coordinates of `root` (the window's
  // overlay root), from the anchor's place there.
  [[nodiscard]] QPoint panelPosition(const QRect& anchorRect, const QSize& rootSize) const;

 Q_SIGNALS:
  void deviceListChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void setDeviceList(QList<UsbDevice> devices);
  void rebuildRows();
  void choose(const UsbDevice& device);

  QPointer<QWidget> m_anchor;
  std::optional<UsbDevice> m_currentDevice;
  QList<UsbDevice> m_deviceList;
  QVBoxLayout* m_rows;
};

}  // namespace orvex
