// The app's one theme (used for every system brightness).
//
// apply() sets the application palette (black screens, white text, the orange
// accent) and the font fallback list. The component looks that Qt widgets do
// not take from the palette are offered as helpers for the screens that use
// those components (sliders, plain and raised buttons, dividers).
// Thread: GUI thread.
#pragma once

#include <QColor>
#include <QStringList>

class QApplication;
class QFrame;
class QPushButton;
class QSlider;

namespace orvex {

class AppTheme final {
 public:
  AppTheme() = delete;

  static inline const QColor kAccent{0xFFE98614};
  static inline const QColor kBackground{0xFF000000};
  static inline const QColor kAppBar{0xFF000000};
  static inline const QColor kDivider{0xFFE9EAED};
  static inline const QColor kButtonDisabled{0xFF9FABBA};
  static inline const QColor kSliderInactive{0xFFE9EAED};

  // "PingFang SC", "Noto Sans SC", "Roboto", then the names under which this
  // platform installs the same Chinese faces.
  [[nodiscard]] static QStringList fontFamilies();

  // The light theme, applied to `app`.
  static void light(QApplication& app);

  // Component looks: slider (track 10, accent active part and thumb, thumb
  // radius 13, no tick marks), plain button (at least 88 x 36, white text,
  // 0xFF9FABBA when disabled), raised button (white, text 18 medium), divider
  // (1 high, 0xFFE9EAED, indented 16 on both sides).
  static void styleSlider(QSlider* slider);
  static void stylePlainButton(QPushButton* button);
  static void styleRaisedButton(QPushButton* button);
  [[nodiscard]] static QFrame* divider();
};

}  // namespace orvex
