/*
 * Builds the top app bar: a solid-colour strip as tall as the status bar plus kHeight, with an
 * optional left widget and title aligned to its bottom. setColor() fades the fill toward a new
 * colour. APPBar::bar() falls back to the configured back icon and black. svgIcon() wraps a 32 px
 * back-arrow frame in an AppGesture.
 */
#include "app_core/app_bar.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVariantAnimation>

#include "app_core/app_config.h"
#include "app_core/app_gesture.h"
#include "app_core/app_screen_info.h"
#include "app_core/asset_icon.h"
#include "base/time_source.h"

namespace orvex {

namespace {

using namespace std::chrono_literals;

// The round transparent target of the back button.
class BackButtonFrame final : public QWidget {
 public:
  explicit BackButtonFrame(QWidget* parent = nullptr) : QWidget(parent) {
    setFixedSize(32, 32);
    auto* layout = new QHBoxLayout(this);
    // A 4 px margin on each side of the 32 px frame leaves exactly the 24 px the icon asks for.
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(
        new AssetIcon(QStringLiteral("assets/svg/common/ic_back.svg"), QSize(24, 24)));
  }
};

}  // namespace

AppBarWidget::AppBarWidget(QColor color, QWidget* left, QWidget* title, QWidget* parent)
    : QWidget(parent), m_color(color), m_target(color) {
  const int top = static_cast<int>(AppScreenInfo::instance().statusBarHeight());
  setFixedHeight(top + kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* layout = new QHBoxLayout(this);
  // The top margin equals the status bar height, so the children sit in the strip below it while
  // the colour fills behind the status bar too.
  layout->setContentsMargins(kSidePadding, top, kSidePadding, 0);
  layout->setSpacing(0);
  if (left) layout->addWidget(left, 0, Qt::AlignBottom | Qt::AlignLeft);
  if (title) layout->addWidget(title, 0, Qt::AlignBottom | Qt::AlignLeft);
  layout->addStretch(1);
}

void AppBarWidget::setColor(const QColor& color) {
  // Compared against the last requested colour, not the displayed one, so asking again for the
  // same colour mid-fade does not start a new animation.
  if (color == m_target) return;
  m_target = color;
  auto* animation = new QVariantAnimation(this);
  // Starts from the colour currently shown, so a change during a fade continues from where the bar
  // is.
  animation->setStartValue(m_color);
  animation->setEndValue(color);
  animation->setDuration(static_cast<int>(TimeSource::real(200ms).count()));
  connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    m_color = value.value<QColor>();
    update();
  });
  // The animation deletes itself when it finishes.
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void AppBarWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), m_color);
}

AppBarWidget* APPBar::bar(const AppBarOptions& options) {
  QWidget* left = options.left;
  if (!left && hasAppConfig()) left = appConfig().widget->backIcon();
  return new AppBarWidget(options.color.value_or(Qt::black), left, options.title);
}

QWidget* APPBar::svgIcon(std::function<void()> onTap) {
  return new AppGesture(new BackButtonFrame(), std::move(onTap));
}

}  // namespace orvex
