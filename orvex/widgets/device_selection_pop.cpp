/*
 * Shows a panel of the inserted USB devices, marks the current one, and hands the tapped device
 * back to an awaiting caller. showDeviceSelectionPop creates the panel, places it below its anchor
 * through OverlayService and awaits the dialog's result; a row's choose() dismisses the dialog
 * with that row's device. The constructor builds rows from the still-empty list and starts
 * loadData. loadData asks the SDK for the devices and, if the popup still exists, passes them to
 * setDeviceList, which rebuilds the rows, resizes the panel and re-centres it when it is already
 * shown.
 */
#include "widgets/device_selection_pop.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <exception>

#include "app_core/app_gesture.h"
#include "app_core/app_screen_info.h"
#include "app_core/overlay_service.h"
#include "base/guarded.h"
#include "base/trace.h"
#include "sdk/orvex_sdk.h"

namespace orvex {

namespace {

// A row is a tap target: never lower than a finger or a mouse can hit.
int rowHeight() {
  return std::max(di(DeviceSelectionPop::kRowHeight), AppGesture::kMinimumHit_px);
}

const QColor kPanelColor(0xFF2C2C2C);
const QColor kMarkedRowColor(0xFF363636);
const QColor kMarkColor(0xFF2FA0FF);

// One device: the marking bar (invisible when not marked, so names line up)
// and the product name.
class DeviceRow final : public QWidget {
 public:
  DeviceRow(const QString& name, bool marked) : m_name(new QLabel(name, this)), m_marked(marked) {
    setFixedHeight(rowHeight());
    setAttribute(Qt::WA_TranslucentBackground);
    m_name->setFont(textStyle(14));
    m_name->setTextFormat(Qt::PlainText);
    m_name->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    // The label lets presses pass through, so it does not take the tap meant for the row's gesture
    // target.
    m_name->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette palette = m_name->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    m_name->setPalette(palette);
  }

  // The width the row needs to show the name whole.
  [[nodiscard]] int neededWidth() const {
    // The text starts 15 units in (margin, mark bar and gap, each 5 units), and 5 units stay free
    // on the right; ceil rounds up so the name is not cut by a fraction of a pixel.
    return static_cast<int>(std::ceil(textLeft() + m_name->sizeHint().width() + d(5)));
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    const int left = int(std::lround(textLeft()));
    // The label runs from the text start to 5 units before the right edge; its width is clamped at
    // zero for very narrow rows.
    m_name->setGeometry(left, 0, std::max(0, width() - left - int(std::lround(d(5)))), height());
  }

  void paintEvent(QPaintEvent*) override {
    // An unmarked row paints nothing, so the panel colour shows through its translucent
    // background.
    if (!m_marked) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kMarkedRowColor);
    p.drawRoundedRect(QRectF(rect()), d(8), d(8));
    p.setBrush(kMarkColor);
    // The 5 x 20 unit mark bar sits 5 units from the left edge, centred vertically.
    p.drawRoundedRect(QRectF(d(5), (height() - d(20)) / 2, d(5), d(20)), d(2), d(2));
  }

 private:
  static double textLeft() { return d(5) + d(5) + d(5); }

  QLabel* m_name;
  bool m_marked;
};

}  // namespace

DeviceSelectionPop::DeviceSelectionPop(QWidget* anchor, std::optional<UsbDevice> currentDevice,
                                       QWidget* parent)
    : QWidget(parent),
      m_anchor(anchor),
      m_currentDevice(std::move(currentDevice)),
      m_rows(new QVBoxLayout(this)) {
  setObjectName(kTag);
  setAttribute(Qt::WA_TranslucentBackground);
  const int padding = di(kPadding);
  m_rows->setContentsMargins(padding, padding, padding, padding);
  m_rows->setSpacing(0);
  // This first build has no rows yet, so the panel is the design width with only padding in height
  // until loadData fills it.
  rebuildRows();
  spawn(loadData());
}

DeviceSelectionPop::~DeviceSelectionPop() = default;

QCoro::Task<std::optional<UsbDevice>> DeviceSelectionPop::showDeviceSelectionPop(
    QWidget* anchor, std::optional<UsbDevice> currentDevice) {
  OverlayService& overlay = OverlayService::instance();
  auto* pop = new DeviceSelectionPop(anchor, std::move(currentDevice));
  DialogOptions options;
  options.alignment = Qt::AlignTop | Qt::AlignHCenter;
  options.maskColor = QColor(Qt::transparent);
  options.animation = DialogAnimation::fade;
  options.clickMaskDismiss = true;
  const QSize rootSize = overlay.root() ? overlay.root()->size() : QSize();
  // The position is computed from the panel's current width; rebuildRows moves the panel again
  // once real rows change that width.
  options.position = pop->panelPosition(overlay.anchorRect(anchor), rootSize);
  auto showing = overlay.showDialog(kTag, pop, options);
  const OverlayService::DialogResult result = co_await std::move(showing);
  // Any result that is empty or not a UsbDevice gives std::nullopt.
  if (!result || !result->canConvert<UsbDevice>()) co_return std::nullopt;
  co_return result->value<UsbDevice>();
}

QPoint DeviceSelectionPop::panelPosition(const QRect& anchorRect, const QSize& rootSize) const {
  // An empty anchor rect puts the panel the gap below the root's top; otherwise the gap is
  // measured from the anchor's bottom. Left is centred and never negative: a 1000-wide root and a
  // 400-wide panel give 300, and an empty root size gives 0.
  const int top = anchorRect.isEmpty() ? di(kGapBelowAnchor)
                                       : anchorRect.y() + anchorRect.height() + di(kGapBelowAnchor);
  return QPoint(std::max(0, (rootSize.width() - width()) / 2), top);
}

QCoro::Task<> DeviceSelectionPop::loadData() {
  // The query can finish after the popup is deleted, so the QPointer is checked before any member
  // is touched.
  const QPointer<DeviceSelectionPop> self(this);
  std::optional<QList<UsbDevice>> devices;
  try {
    auto query = orvexSDK().getInsertedUsbDevices();
    devices = co_await std::move(query);
  } catch (const std::exception& e) {
    trace(QStringLiteral("DeviceSelectionPop loadData failed: ") + QString::fromUtf8(e.what()),
          true);
  }
  // A failed query or a deleted popup leaves the rows as they are; an SDK exception is only
  // traced.
  if (!self || !devices) co_return;
  setDeviceList(*std::move(devices));
}

void DeviceSelectionPop::setDeviceList(QList<UsbDevice> devices) {
  m_deviceList = std::move(devices);
  rebuildRows();
  Q_EMIT deviceListChanged();
}

void DeviceSelectionPop::rebuildRows() {
  // Each old row stays alive until control returns to the event loop; only its layout item is
  // deleted now.
  while (QLayoutItem* item = m_rows->takeAt(0)) {
    if (QWidget* row = item->widget()) row->deleteLater();
    delete item;
  }
  // The design width, or wider where a name would not fit whole (names keep
  // a readable size in a small window while the design width shrinks).
  const int padding = di(kPadding);
  int width = di(kPanelWidth);
  for (const UsbDevice& device : m_deviceList) {
    const bool marked = m_currentDevice && m_currentDevice->deviceId == device.deviceId;
    auto* row = new DeviceRow(device.productName.value_or(QString()), marked);
    width = std::max(width, row->neededWidth() + 2 * padding);
    // Each target keeps its own copy of the device, so a tap reports that device even after
    // m_deviceList is replaced.
    auto* target = new AppGesture(row, [this, device] { choose(device); });
    m_rows->addWidget(target);
  }
  const QSize size(width, 2 * padding + static_cast<int>(m_deviceList.size()) * rowHeight());
  setFixedSize(size);
  resize(size);
  // The overlay placed the panel at its first size: centred again for this
  // one.
  OverlayService& overlay = OverlayService::instance();
  // The panel is moved only when the overlay's content under kTag is this popup.
  if (overlay.dialogContent(kTag) == this && overlay.root()) {
    overlay.moveDialog(kTag, panelPosition(overlay.anchorRect(m_anchor), overlay.root()->size()));
  }
}

QList<QWidget*> DeviceSelectionPop::rows() const {
  QList<QWidget*> found;
  for (int i = 0; i < m_rows->count(); ++i) {
    if (QWidget* row = m_rows->itemAt(i)->widget()) found << row;
  }
  return found;
}

int DeviceSelectionPop::markedRow() const {
  // The index counts in m_deviceList, whose order matches the order of the layout's rows.
  if (!m_currentDevice) return -1;
  for (qsizetype i = 0; i < m_deviceList.size(); ++i) {
    if (m_deviceList[i].deviceId == m_currentDevice->deviceId) return static_cast<int>(i);
  }
  return -1;
}

void DeviceSelectionPop::choose(const UsbDevice& device) {
  // The device becomes the dialog's result, which ends the await in showDeviceSelectionPop.
  OverlayService::instance().dismiss(kTag, QVariant::fromValue(device));
}

void DeviceSelectionPop::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(kPanelColor);
  // The rounded panel background is painted first; marked rows paint their highlight on top of it.
  p.drawRoundedRect(QRectF(rect()), d(12), d(12));
}

}  // namespace orvex
