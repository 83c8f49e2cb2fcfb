// The window's metrics, observable, and the scaling helpers of the screens.
//
// Every size in the screens is given in design units of the design canvas
// (AppConfig::designSize(), 1920 x 1080). The helpers map design units to
// logical pixels of the current window (W x H):
//   d(x)  = min(x * W / 1920, x * H / 1080)   sizes that must fit both ways
//   wp(x) = x * W / 1920                      sizes that follow the width
//   t(font)  = the font with its pixel size replaced by wp(size)
//   d(font)  = the font with its pixel size replaced by d(size) * 1.1
// Scaled fonts never go below kMinimumTextPixelSize: below that text is
// unreadable, so in a small window texts keep that size while the sizes
// around them shrink (layouts that hold text must make room for it).
// A font given to t()/d() must have a pixel size (QFont::setPixelSize); one
// set in points is a programming error (it is returned unchanged and traced).
// At the design size every helper is the identity.
//
// AppScreenInfo follows the window it is attached to (MyApp attaches the main
// window): size, pixel ratio and system paddings, updated on every resize or
// pixel-ratio change; `metricsChanged` tells screens to re-lay themselves out.
// Thread: GUI thread.
#pragma once

#include <QMarginsF>
#include <QObject>
#include <QPointer>
#include <QSizeF>

class QFont;
class QWidget;

namespace orvex {

class AppScreenInfo final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QSizeF size READ size NOTIFY metricsChanged)
  Q_PROPERTY(double pixelRatio READ pixelRatio NOTIFY metricsChanged)
  Q_PROPERTY(double width READ width NOTIFY metricsChanged)
  Q_PROPERTY(double height READ height NOTIFY metricsChanged)
  Q_PROPERTY(double statusBarHeight READ statusBarHeight NOTIFY metricsChanged)
  Q_PROPERTY(double bottomBarHeight READ bottomBarHeight NOTIFY metricsChanged)
  Q_PROPERTY(QMarginsF padding READ padding NOTIFY metricsChanged)
  Q_PROPERTY(QMarginsF viewInsets READ viewInsets NOTIFY metricsChanged)

 public:
  // The single instance, created on first use.
  static AppScreenInfo& instance();

  // Follows `window` (a top-level widget) from now on and reads it once.
  void attach(QWidget* window);
  // Sets the metrics directly: `physicalSize` in device pixels, paddings and
  // insets in device pixels too (the attached window calls it; so may tests).
  void update(QSizeF physicalSize, double pixelRatio, QMarginsF physicalPadding = {},
              QMarginsF physicalInsets = {});

  // The design canvas the helpers scale from (MyApp sets appConfig()'s).
  void setDesignSize(QSizeF designSize);
  [[nodiscard]] QSizeF designSize() const { return m_designSize; }

  [[nodiscard]] QSizeF size() const { return m_size; }
  [[nodiscard]] double pixelRatio() const { return m_pixelRatio; }
  [[nodiscard]] double width() const { return m_size.width(); }
  [[nodiscard]] double height() const { return m_size.height(); }
  [[nodiscard]] double statusBarHeight() const { return m_padding.top(); }
  [[nodiscard]] double bottomBarHeight() const { return m_padding.bottom(); }
  [[nodiscard]] QMarginsF padding() const { return m_padding; }
  [[nodiscard]] QMarginsF viewInsets() const { return m_viewInsets; }

  // The class-level reading of the width (AppScreenInfo.width).
  [[nodiscard]] static double screenWidth() { return instance().width(); }

 signals:
  void metricsChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  AppScreenInfo() = default;
  Q_DISABLE_COPY_MOVE(AppScreenInfo)
  void readWindow();

  QPointer<QWidget> m_window;
  QSizeF m_designSize{1920, 1080};
  QSizeF m_size{0, 0};
  double m_pixelRatio = 1;
  QMarginsF m_padding;
  QMarginsF m_viewInsets;
};

// The smallest pixel size t(), d() and textStyle() give a font.
inline constexpr int kMinimumTextPixelSize = 11;

// Design units -> logical pixels (see above).
[[nodiscard]] double d(double designUnits);
[[nodiscard]] double wp(double designUnits);
// Rounded to whole logical pixels, for layouts and fixed sizes.
[[nodiscard]] int di(double designUnits);
[[nodiscard]] int wpi(double designUnits);
// Text styles.
[[nodiscard]] QFont t(const QFont& style);
[[nodiscard]] QFont d(const QFont& style);
// A font of `pixelSize` design units and `weight` (400 regular, 700 bold),
// scaled with t() (the usual text style of the screens).
[[nodiscard]] QFont textStyle(double pixelSize, int weight = 400);

}  // namespace orvex
