// AppGesture: the tap target around a child widget.
//
// A tap (press and release inside, or Space/Enter while it has the focus)
// calls onTap, through the app-wide EasyThrottle unless `throttle` is off; a
// press held for 500 ms (TimeSource) calls onLongPress instead, when given.
// Nothing is drawn for the press (no splash, no highlight); the target can take
// the keyboard focus, and while it holds a focus that came from the keyboard
// (Tab, Backtab) a blue ring is drawn over its edge. A disabled AppGesture
// ignores taps (screens dim it).
// To assistive technology it is a button whose press action is a tap; its
// name is accessibleName(), or else the texts of the labels inside it
// (screens name icon-only targets from the translation tables). A target
// without a text of its own (an icon) shows its accessible name as its
// tooltip, after the platform's usual delay, unless it has a toolTip().
// The child fills the target inside `padding`; the AppGesture owns it.
// Hit area: a mouse or a finger needs kMinimumHit_px on each side; fitChild()
// and placeAround() grow the target to that around a smaller child, which
// keeps its own size, centred.
// Thread: GUI thread.
#pragma once

#include <QMargins>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>

namespace orvex {

struct AppGestureOptions {
  std::function<void()> onLongPress{};
  QMargins padding{};
  bool throttle = true;
};

class AppGesture final : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kLongPress{500};
  static constexpr int kMinimumHit_px = 24;

  AppGesture(QWidget* child, std::function<void()> onTap, AppGestureOptions options = {},
             QWidget* parent = nullptr);

  void setOnTap(std::function<void()> onTap) { m_onTap = std::move(onTap); }
  void setOnLongPress(std::function<void()> onLongPress) {
    m_options.onLongPress = std::move(onLongPress);
  }
  [[nodiscard]] QWidget* child() const { return m_child; }
  [[nodiscard]] bool isThrottled() const { return m_options.throttle; }

  // A fixed-size target: the child `childSize` inside `padding` on every
  // side, the target at least kMinimumHit_px each way (for layouts).
  void fitChild(QSize childSize, int padding = 0) {
    fitChild(childSize, QMargins(padding, padding, padding, padding));
  }
  void fitChild(QSize childSize, QMargins padding);
  // Places the target (in its parent) so that the child covers `visual`,
  // grown to kMinimumHit_px each way about the same centre (for screens that
  // place their controls themselves).
  void placeAround(const QRect& visual);
  // Whether the target has no text of its own (so it shows its name as a tooltip).
  [[nodiscard]] bool isIconOnly() const;

  // Runs the tap as a user tap would (throttle included); true when it ran.
  bool tap();
  // Whether the focus ring shows (the focus came from the keyboard).
  [[nodiscard]] bool isFocusRingShown() const;
  // The name assistive technology reads (see above).
  [[nodiscard]] QString spokenName() const;

 signals:
  // After a tap that was not dropped.
  void tapped();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  class FocusRing;

  QPointer<QWidget> m_child;
  FocusRing* m_ring;
  std::function<void()> m_onTap;
  AppGestureOptions m_options;
  QTimer m_longPress;
  bool m_pressed = false;
  bool m_longPressFired = false;
};

}  // namespace orvex
