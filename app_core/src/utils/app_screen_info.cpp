/*
 * Tracks the attached window's logical size and pixel ratio in a singleton and converts
 * design-space units into logical pixels. attach installs an event filter, so resizes and screen
 * changes re-read the window. update divides physical values by the ratio and emits metricsChanged
 * only when something changed. The free functions scale against designSize, and the font helpers
 * apply the same scaling to a style's pixel size, floored at kMinimumTextPixelSize.
 */
#include "app_core/app_screen_info.h"

#include <QEvent>
#include <QFont>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>

#include "base/trace.h"

namespace orvex {

AppScreenInfo& AppScreenInfo::instance() {
  static auto* info = new AppScreenInfo();
  return *info;
}

void AppScreenInfo::attach(QWidget* window) {
  if (m_window) m_window->removeEventFilter(this);
  m_window = window;
  if (!window) return;
  window->installEventFilter(this);
  readWindow();
}

void AppScreenInfo::readWindow() {
  if (!m_window) return;
  const double ratio = m_window->devicePixelRatioF();
  // size() is logical, so it is multiplied into physical pixels; update divides it back.
  update(QSizeF(m_window->size()) * ratio, ratio);
}

void AppScreenInfo::update(QSizeF physicalSize, double pixelRatio, QMarginsF physicalPadding,
                           QMarginsF physicalInsets) {
  // A zero or negative ratio is treated as 1, so the divisions below stay defined.
  if (pixelRatio <= 0) pixelRatio = 1;
  const QSizeF size = physicalSize / pixelRatio;
  const QMarginsF padding = physicalPadding / pixelRatio;
  const QMarginsF insets = physicalInsets / pixelRatio;
  // Exact comparison; any differing field counts as a change.
  if (size == m_size && pixelRatio == m_pixelRatio && padding == m_padding &&
      insets == m_viewInsets) {
    return;
  }
  m_size = size;
  m_pixelRatio = pixelRatio;
  m_padding = padding;
  m_viewInsets = insets;
  emit metricsChanged();
}

void AppScreenInfo::setDesignSize(QSizeF designSize) {
  // Non-positive sizes are ignored and the previous design size is kept.
  if (designSize.width() > 0 && designSize.height() > 0) m_designSize = designSize;
}

bool AppScreenInfo::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_window) {
    switch (event->type()) {
      case QEvent::Resize:
      case QEvent::ScreenChangeInternal:
        readWindow();
        break;
      default:
        break;
    }
  }
  return QObject::eventFilter(watched, event);
}

double d(double designUnits) {
  const AppScreenInfo& info = AppScreenInfo::instance();
  const QSizeF design = info.designSize();
  // Takes the smaller axis ratio so the result fits both. For a 375x812 design on a 750x812
  // screen, the ratios are 2 and 1, so d(10) = 10.
  return std::min(designUnits * info.width() / design.width(),
                  designUnits * info.height() / design.height());
}

double wp(double designUnits) {
  const AppScreenInfo& info = AppScreenInfo::instance();
  // Width ratio only; in the same example wp(10) = 20.
  return designUnits * info.width() / info.designSize().width();
}

int di(double designUnits) {
  // lround rounds halves away from zero, so 2.5 becomes 3.
  return static_cast<int>(std::lround(d(designUnits)));
}

int wpi(double designUnits) {
  return static_cast<int>(std::lround(wp(designUnits)));
}

namespace {

QFont withPixelSize(const QFont& style, double size) {
  QFont font = style;
  // Rounds the scaled size and clamps it up to kMinimumTextPixelSize.
  font.setPixelSize(std::max(kMinimumTextPixelSize, static_cast<int>(std::lround(size))));
  return font;
}

bool hasPixelSize(const QFont& style) {
  // A font sized in points reports pixelSize -1, so it is returned unscaled with an error trace.
  if (style.pixelSize() > 0) return true;
  traceError(QStringLiteral("A text style without a pixel size cannot be scaled"));
  return false;
}

}  // namespace

QFont t(const QFont& style) {
  return hasPixelSize(style) ? withPixelSize(style, wp(style.pixelSize())) : style;
}

QFont d(const QFont& style) {
  // Scales by d and then multiplies by 1.1; at ratio 1 a 14 px style becomes 15.4, rounded to 15.
  return hasPixelSize(style) ? withPixelSize(style, d(double(style.pixelSize())) * 1.1) : style;
}

// Starts from a default QFont, casts the weight, and scales the size by width.
QFont textStyle(double pixelSize, int weight) {
  QFont font;
  font.setWeight(static_cast<QFont::Weight>(weight));
  return withPixelSize(font, wp(pixelSize));
}

}  // namespace orvex
