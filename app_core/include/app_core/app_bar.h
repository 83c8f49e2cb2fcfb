// APPBar: the app's standard top bar and back button.
//
// bar(): a full-width bar, 44 high below the system's top padding, whose
// content sits at the bottom of that strip with 8 of padding left and right:
// the left part (default: appConfig()'s back icon), then the title right
// after it (no extra spacing). The background is `color` (black when not
// given); a colour change animates over 200 ms. Sizes are logical pixels.
//
// svgIcon(): the standard back button, a 32 x 32 transparent round target
// holding "assets/svg/common/ic_back.svg" at 24 x 24, centred, tapped
// through AppGesture (throttled).
// Thread: GUI thread.
#pragma once

#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>

namespace orvex {

class AppBarWidget final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 44;
  static constexpr int kSidePadding = 8;

  AppBarWidget(QColor color, QWidget* left, QWidget* title, QWidget* parent = nullptr);

  [[nodiscard]] QColor color() const { return m_color; }
  // Animates to `color` over 200 ms.
  void setColor(const QColor& color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor m_color;
  QColor m_target;
};

struct AppBarOptions {
  std::optional<QColor> color{};  // black when not given
  QWidget* left = nullptr;        // appConfig().widget->backIcon() when null
  QWidget* title = nullptr;
};

class APPBar final {
 public:
  APPBar() = delete;

  // A new bar; the caller owns it (give it a parent or a layout).
  [[nodiscard]] static AppBarWidget* bar(const AppBarOptions& options = {});
  // A new standard back button calling `onTap`.
  [[nodiscard]] static QWidget* svgIcon(std::function<void()> onTap);
};

}  // namespace orvex
