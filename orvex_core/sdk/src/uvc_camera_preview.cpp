// The preview view of the camera manager.
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "base/time_source.h"
#include "sdk/camera_preview_widget.h"
#include "sdk/uvc_camera_manager.h"

namespace orvex {

namespace {

using namespace std::chrono_literals;

// One grey shared by the off icon, the spinner and both status labels.
const QColor kStatusGrey(0x9e, 0x9e, 0x9e);
constexpr int kTextSize_px = 16;
constexpr int kGap_px = 16;
constexpr int kIconSize_px = 48;
constexpr int kSpinnerSize_px = 36;

// A crossed-out video camera, drawn (no asset dependency).
QPixmap cameraOffIcon(int size_px, qreal devicePixelRatio) {
  // The pixmap holds size times the pixel ratio in device pixels and is marked with that ratio, so
  // it paints at size_px logical pixels. Shapes use a 24-unit grid scaled by s: at 48 px, s is 2,
  // so the body at 3..15 spans 6..30.
  QPixmap pixmap(QSize(size_px, size_px) * devicePixelRatio);
  pixmap.setDevicePixelRatio(devicePixelRatio);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(kStatusGrey);
  const qreal s = size_px / 24.0;
  p.scale(s, s);
  p.drawRoundedRect(QRectF(3, 7, 12, 10), 1.5, 1.5);
  QPainterPath lens;
  lens.moveTo(16, 10.5);
  lens.lineTo(21, 7.5);
  lens.lineTo(21, 16.5);
  lens.lineTo(16, 13.5);
  lens.closeSubpath();
  p.drawPath(lens);
  // The slash, with a gap cut around it.
  p.setCompositionMode(QPainter::CompositionMode_Clear);
  p.setPen(QPen(Qt::transparent, 3.5, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(3, 3), QPointF(21, 21));
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  p.setPen(QPen(kStatusGrey, 1.8, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(3, 3), QPointF(21, 21));
  return pixmap;
}

QLabel* statusLabel(QWidget* parent) {
  // Font size, grey text colour and centring are set on the label itself; the caller places it in
  // a layout.
  auto* label = new QLabel(parent);
  QFont font = label->font();
  font.setPixelSize(kTextSize_px);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, kStatusGrey);
  label->setPalette(palette);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

}  // namespace

// An indeterminate progress arc.
class BusySpinner final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(BusySpinner)

 public:
  // Each tick turns the arc 30 degrees, so a full turn takes 12 ticks, about 960 ms at the 80 ms
  // interval.
  explicit BusySpinner(QWidget* parent) : QWidget(parent) {
    setFixedSize(kSpinnerSize_px, kSpinnerSize_px);
    connect(&m_tick, &QTimer::timeout, this, [this] {
      m_angle_deg = (m_angle_deg + 30) % 360;
      update();
    });
  }
  ~BusySpinner() override = default;

 protected:
  // The timer runs only while the spinner is shown, so a hidden spinner causes no repaints.
  void showEvent(QShowEvent*) override { TimeSource::start(m_tick, 80ms); }
  void hideEvent(QHideEvent*) override { m_tick.stop(); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kStatusGrey, 4, Qt::SolidLine, Qt::RoundCap));
    const QRectF arc = QRectF(rect()).adjusted(3, 3, -3, -3);
    // Qt arc angles are in sixteenths of a degree and count counter-clockwise, so the negated
    // start turns the arc clockwise. The 270-degree span leaves a quarter open. The 3 px inset
    // keeps the 4 px round-capped pen inside the widget.
    p.drawArc(arc, -m_angle_deg * 16, 270 * 16);
  }

 private:
  QTimer m_tick;
  int m_angle_deg = 0;
};

// One camera's picture, mirrored left-to-right, stretched over the widget.
class CameraFrameView final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(CameraFrameView)

 public:
  // Starts from the service's latest frame, so a new view shows the picture at once. The frame
  // signal carries every camera's frames, hence the id check.
  CameraFrameView(CaptureService* service, int cameraId, QWidget* parent)
      : QWidget(parent),
        m_service(service),
        m_cameraId(cameraId),
        m_frame(service->previewFrame(cameraId)) {
    setObjectName(QStringLiteral("camera_preview_%1").arg(cameraId));
    // Allowed because paintEvent fills the whole rect with black before drawing anything else.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Context `this`: no frame reaches a destroyed view.
    connect(service, &CaptureService::previewFrameChanged, this,
            [this](int id, const QImage& frame) {
              if (id != m_cameraId) return;
              m_frame = frame;
              update();
            });
  }
  ~CameraFrameView() override = default;

  [[nodiscard]] int cameraId() const { return m_cameraId; }

 protected:
  // Frames come scaled to what is painted (by backends that can), so that
  // painting a big camera's picture costs no scaling on this thread.
  void resizeEvent(QResizeEvent*) override {
    // Asks for frames in device pixels: a 400x300 view at ratio 2 requests 800x600. A destroyed
    // service is skipped through the QPointer.
    if (m_service) m_service->setPreviewSize(m_cameraId, size() * devicePixelRatioF());
  }

  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (m_frame.isNull()) return;
    // Translating by the width, then scaling x by -1, maps x to width minus x, which mirrors the
    // picture left to right.
    p.translate(width(), 0);
    p.scale(-1, 1);
    p.drawImage(QRect(0, 0, width(), height()), m_frame);
  }

 private:
  QPointer<CaptureService> m_service;
  int m_cameraId;
  QImage m_frame;
};

CameraPreviewWidget::CameraPreviewWidget(UvcCameraManager* manager, QString fallbackCameraId,
                                         QWidget* parent)
    : QWidget(parent), m_manager(manager), m_fallbackCameraId(std::move(fallbackCameraId)) {
  // The status column is the stack's permanent page. rebuild adds the frame view as another page
  // when a camera is connected, and StackOne shows one page at a time.
  auto* stack = new QStackedLayout(this);
  stack->setStackingMode(QStackedLayout::StackOne);

  m_statusColumn = new QWidget(this);
  auto* column = new QVBoxLayout(m_statusColumn);
  column->setSpacing(0);
  column->addStretch();
  m_spinner = new BusySpinner(m_statusColumn);
  column->addWidget(m_spinner, 0, Qt::AlignHCenter);
  m_icon = new QLabel(m_statusColumn);
  m_icon->setPixmap(cameraOffIcon(kIconSize_px, devicePixelRatioF()));
  column->addWidget(m_icon, 0, Qt::AlignHCenter);
  column->addSpacing(kGap_px);
  m_statusText = statusLabel(m_statusColumn);
  // A camera's refusal is a sentence: wrapped across the picture's width.
  m_statusText->setWordWrap(true);
  m_statusText->setContentsMargins(kGap_px, 0, kGap_px, 0);
  column->addWidget(m_statusText);
  m_idText = statusLabel(m_statusColumn);
  m_idText->setText(QStringLiteral("Camera ID not set"));
  column->addWidget(m_idText, 0, Qt::AlignHCenter);
  column->addStretch();
  stack->addWidget(m_statusColumn);

  // rebuild runs on each status assignment, since the manager emits even for an equal record, and
  // once here for the initial state.
  connect(m_manager, &UvcCameraManager::deviceStatusChanged, this, [this] { rebuild(); });
  rebuild();
}

CameraPreviewWidget::~CameraPreviewWidget() = default;

void CameraPreviewWidget::rebuild() {
  auto* stack = static_cast<QStackedLayout*>(layout());
  int id = m_manager->cameraId();
  // Without a bound camera, the fallback string is parsed as decimal: "3" gives 3, while "cam3"
  // fails and leaves -1.
  if (id == -1) {
    bool ok = false;
    const int fallback = m_fallbackCameraId.toInt(&ok, 10);
    id = ok ? fallback : -1;
  }
  const DeviceStatus status = m_manager->deviceStatus().status;

  if (id != -1 && status == DeviceStatus::connected) {
    // The view is recreated only when the camera id changes, so repeated status signals keep the
    // existing view and its last frame.
    if (!m_frameView || m_frameView->cameraId() != id) {
      delete m_frameView;
      m_frameView = new CameraFrameView(m_manager->captureService(), id, this);
      stack->addWidget(m_frameView);
    }
    stack->setCurrentWidget(m_frameView);
    return;
  }

  delete m_frameView;
  // A refusal's words stay while the camera is tried again.
  const QString problem = m_manager->problemText();
  // The spinner appears only while connecting with no stored problem. A refusal keeps the icon and
  // its own text even during a new attempt.
  const bool connecting = status == DeviceStatus::connecting && problem.isEmpty();
  m_spinner->setVisible(connecting);
  m_icon->setVisible(!connecting);
  m_statusText->setText(connecting          ? QStringLiteral("Initializing camera...")
                        : problem.isEmpty() ? QStringLiteral("Camera status: ") + toString(status)
                                            : problem);
  // Depends on the manager's id, not the fallback, so the hint stays even while a fallback id is
  // shown.
  m_idText->setVisible(!connecting && m_manager->cameraId() == -1);
  stack->setCurrentWidget(m_statusColumn);
}

int CameraPreviewWidget::shownCameraId() const {
  // Visible to this widget means the frame view is the current page of the stack.
  return m_frameView && m_frameView->isVisibleTo(this) ? m_frameView->cameraId() : -1;
}

QStringList CameraPreviewWidget::statusLines() const {
  // Empty while a picture is shown; otherwise the status text, followed by the id hint when it is
  // visible.
  if (shownCameraId() != -1) return {};
  QStringList lines{m_statusText->text()};
  if (m_idText->isVisibleTo(this)) lines << m_idText->text();
  return lines;
}

// Each call makes a new widget tied to this manager; the given parent decides its lifetime.
QWidget* UvcCameraManager::getPreviewWidget(const QString& fallbackCameraId, QWidget* parent) {
  return new CameraPreviewWidget(this, fallbackCameraId, parent);
}

}  // namespace orvex

#include "uvc_camera_preview.moc"
