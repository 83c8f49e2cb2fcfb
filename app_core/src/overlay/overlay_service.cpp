/*
 * Manages overlay layers stacked over one root widget: a list of dialogs plus a current toast,
 * notification, snackbar and loading indicator, each held in an OverlayEntry child of the root.
 * Showing creates an entry, raises the transient kinds above dialogs and animates it in.
 * closeEntry marks the entry closing, returns keyboard focus and animates it out. It then removes
 * the entry, hands its result to the callback and emits dialogClosed for dialogs. showDialog turns
 * that callback into an awaitable result, and route pops, removals and replacements close the
 * dialogs opened on that route.
 */
#include "app_core/overlay_service.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWidget>

#include <algorithm>
#include <coroutine>
#include <memory>
#include <utility>

#include "base/time_source.h"

namespace orvex {

// One overlay: a full-window layer that draws the mask and holds one content
// widget. Owned by the root widget; the service keeps weak pointers.
class OverlayEntry final : public QWidget {
 public:
  // Only dialogs react to mask clicks; toast, notify and snackbar let mouse events through, while
  // dialog and loading take focus.
  enum class Kind { dialog, toast, notify, snackbar, loading };

  OverlayEntry(QWidget* root, QWidget* content, Kind kind) : QWidget(root), m_kind(kind) {
    m_content = content;
    content->setParent(this);
    // Starts at the root's full rect; the service's resize filter keeps it there afterwards.
    setGeometry(root->rect());
    if (kind == Kind::toast || kind == Kind::notify || kind == Kind::snackbar) {
      setAttribute(Qt::WA_TransparentForMouseEvents);
    } else {
      setFocusPolicy(Qt::StrongFocus);
    }
  }

  Kind m_kind;
  QString m_tag;
  // Id of the route on top when the dialog opened, 0 when there was none; closeRouteDialogs
  // matches on it.
  RouteId m_route = 0;
  QPointer<QWidget> m_content;
  QColor m_maskColor = Qt::transparent;
  bool m_clickMaskDismiss = false;
  bool m_usePenetrate = false;
  bool m_backDismiss = true;
  bool m_escapeDismiss = true;
  // Result passed when Escape closes the entry; empty means closing with no result.
  std::optional<QVariant> m_escapeResult;
  QPointer<QWidget> m_previousFocus;  // where the keyboard was when it opened
  // Set once closing starts; the service's lookups skip a closing entry and closeEntry ignores a
  // second close.
  bool m_closing = false;
  Qt::Alignment m_alignment = Qt::AlignCenter;
  // When set, the content's top-left is fixed here, and alignment and m_bottomMargin no longer
  // place it.
  std::optional<QPoint> m_position;
  int m_bottomMargin = 0;
  DialogAnimation m_animation = DialogAnimation::fade;
  int m_animationTimeMs = 200;
  std::function<void(OverlayService::DialogResult)> m_onResult;

  // Where the content sits when fully shown.
  QRect contentRect() const {
    if (!m_content) return {};
    // The size hint is grown to the minimum, or exactly the minimum for fixed-size content, then
    // clipped to the entry: a 400x300 hint in a 360x640 entry gives 360x300.
    QSize size = m_content->sizeHint().expandedTo(m_content->minimumSize());
    if (m_content->minimumSize() == m_content->maximumSize()) size = m_content->minimumSize();
    size = size.boundedTo(this->size());
    if (m_position) return QRect(*m_position, size);
    // Horizontal and vertical flags are read separately; only AlignBottom applies m_bottomMargin.
    int x = (width() - size.width()) / 2;
    if (m_alignment & Qt::AlignLeft) x = 0;
    if (m_alignment & Qt::AlignRight) x = width() - size.width();
    int y = (height() - size.height()) / 2;
    if (m_alignment & Qt::AlignTop) y = 0;
    if (m_alignment & Qt::AlignBottom) y = height() - size.height() - m_bottomMargin;
    return QRect(QPoint(x, y), size);
  }

  // The content's offset at the start of a slide (from the aligned edge).
  QPoint slideOffset() const {
    const QRect r = contentRect();
    // Each offset starts the content beyond its aligned edge: top-aligned content 100 px high has
    // bottom() 99, so it starts 99 px higher. Centered content starts half its height lower.
    if (m_alignment & Qt::AlignTop) return QPoint(0, -r.bottom());
    if (m_alignment & Qt::AlignBottom) return QPoint(0, height() - r.top());
    if (m_alignment & Qt::AlignLeft) return QPoint(-r.right(), 0);
    if (m_alignment & Qt::AlignRight) return QPoint(width() - r.left(), 0);
    return QPoint(0, r.height() / 2);
  }

  DialogAnimation effectiveAnimation() const {
    if (m_animation != DialogAnimation::automatic) return m_animation;
    // AlignCenter must match exactly, so AlignTop|AlignHCenter slides while a positioned entry
    // always fades.
    return m_alignment == Qt::AlignCenter || m_position ? DialogAnimation::fade
                                                        : DialogAnimation::slide;
  }

  void layoutContent(double progress = 1.0) {
    if (!m_content) return;
    const QRect r = contentRect();
    QPoint at = r.topLeft();
    // Fades keep the content in place; slides move it, e.g. at progress 0.25 it sits three
    // quarters of slideOffset() away.
    if (effectiveAnimation() == DialogAnimation::slide && progress < 1.0) {
      at += slideOffset() * (1.0 - progress);
    }
    m_content->setGeometry(QRect(at, r.size()));
    // A penetrating entry masks itself to the content, so clicks outside it reach the widgets
    // below.
    if (m_usePenetrate) setMask(QRegion(r));
  }

  // Runs the opening (forward) or closing animation; `done` after it.
  void animate(bool forward, std::function<void()> done) {
    const DialogAnimation kind = effectiveAnimation();
    // A zero or negative real duration skips the animation and calls done at once.
    const auto duration = TimeSource::real(std::chrono::milliseconds(m_animationTimeMs));
    if (kind == DialogAnimation::none || duration.count() <= 0) {
      setOpacity(1.0);
      layoutContent(1.0);
      if (done) done();
      return;
    }
    auto* animation = new QVariantAnimation(this);
    animation->setDuration(static_cast<int>(duration.count()));
    animation->setStartValue(forward ? 0.0 : 1.0);
    animation->setEndValue(forward ? 1.0 : 0.0);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
      const double progress = value.toDouble();
      setOpacity(progress);
      layoutContent(progress);
    });
    connect(animation, &QVariantAnimation::finished, this, [this, done = std::move(done)] {
      // After opening, the effect is dropped; after closing it stays at 0 until the entry is
      // deleted.
      if (m_opacity && m_opacity->opacity() >= 1.0) {
        setGraphicsEffect(nullptr);  // full opacity needs no offscreen pass
        m_opacity = nullptr;
      }
      if (done) done();
    });
    setOpacity(forward ? 0.0 : 1.0);
    layoutContent(forward ? 0.0 : 1.0);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
  }

  void setOpacity(double opacity) {
    // No effect is created just to show at full opacity.
    if (opacity >= 1.0 && !m_opacity) return;
    if (!m_opacity) {
      m_opacity = new QGraphicsOpacityEffect(this);
      setGraphicsEffect(m_opacity);
    }
    m_opacity->setOpacity(opacity);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // Even when nothing is painted, a dialog or loading entry still takes the clicks that reach
    // it.
    if (m_maskColor.alpha() == 0) return;
    QPainter painter(this);
    painter.fillRect(rect(), m_maskColor);
  }
  void resizeEvent(QResizeEvent*) override { layoutContent(); }
  // Presses and wheel events stop at the entry, so widgets below never receive them.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  // The mask reacts on pointer up.
  void mouseReleaseEvent(QMouseEvent* event) override {
    event->accept();
    if (m_closing || m_kind != Kind::dialog || !m_clickMaskDismiss) return;
    // A release inside the content is not a mask click; both the position and the content geometry
    // are in entry coordinates.
    if (m_content && m_content->geometry().contains(event->position().toPoint())) return;
    OverlayService::instance().closeEntry(this, std::nullopt, true);
  }
  void wheelEvent(QWheelEvent* event) override { event->accept(); }

 private:
  QGraphicsOpacityEffect* m_opacity = nullptr;
};

namespace {

// The standard look of a typed notification: an icon above the message.
class NotifyWidget final : public QWidget {
 public:
  NotifyWidget(const QString& message, NotifyType type, const NotifyStyle& style)
      : m_type(type), m_style(style) {
    auto* layout = new QVBoxLayout(this);
    // The 70 px top margin leaves room for the 36 px icon that paintEvent draws at y 20.
    layout->setContentsMargins(24, 70, 24, 18);
    auto* label = new QLabel(message, this);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(style.textPixelSize);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, style.textColor);
    label->setPalette(palette);
    // Lines up to 320 px wide; the box follows the text.
    const QRect bounds = QFontMetrics(font).boundingRect(
        QRect(0, 0, 320, 10000), Qt::TextWordWrap | Qt::AlignCenter, message);
    // At least 92 px wide and 2 px wider than the measured text, so a word measuring 40 px gets 92
    // px.
    label->setFixedSize(std::max(bounds.width() + 2, 92), bounds.height());
    layout->addWidget(label, 0, Qt::AlignHCenter);
    // A fixed size makes minimum equal maximum, so contentRect uses it exactly.
    setFixedSize(layout->sizeHint());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_style.background);
    p.drawRoundedRect(rect(), m_style.cornerRadius, m_style.cornerRadius);
    const QRectF icon(width() / 2.0 - 18, 20, 36, 36);
    QColor color;
    switch (m_type) {
      case NotifyType::success:
        color = QColor(0xFF52C41A);
        break;
      case NotifyType::failure:
      case NotifyType::error:
        color = QColor(0xFFF5222D);
        break;
      case NotifyType::warning:
        color = QColor(0xFFFAAD14);
        break;
      case NotifyType::alert:
        color = QColor(0xFF1890FF);
        break;
    }
    p.setPen(QPen(color, 3));
    p.setBrush(Qt::NoBrush);
    // Only warning gets a triangle outline; the other types get a circle, and a glyph is drawn on
    // top afterwards.
    if (m_type == NotifyType::warning) {
      QPainterPath triangle;
      triangle.moveTo(icon.center().x(), icon.top() + 1);
      triangle.lineTo(icon.right() - 1, icon.bottom() - 2);
      triangle.lineTo(icon.left() + 1, icon.bottom() - 2);
      triangle.closeSubpath();
      p.drawPath(triangle);
    } else {
      p.drawEllipse(icon.adjusted(1.5, 1.5, -1.5, -1.5));
    }
    const QPointF c = icon.center();
    switch (m_type) {
      case NotifyType::success:
        p.drawPolyline(
            QPolygonF{{c.x() - 8, c.y()}, {c.x() - 2, c.y() + 6}, {c.x() + 9, c.y() - 6}});
        break;
      case NotifyType::failure:
        p.drawLine(QPointF(c.x() - 7, c.y() - 7), QPointF(c.x() + 7, c.y() + 7));
        p.drawLine(QPointF(c.x() + 7, c.y() - 7), QPointF(c.x() - 7, c.y() + 7));
        break;
      case NotifyType::warning:
      case NotifyType::error:
        p.drawLine(QPointF(c.x(), c.y() - 8), QPointF(c.x(), c.y() + 3));
        p.drawPoint(QPointF(c.x(), c.y() + 8));
        break;
      case NotifyType::alert:
        p.drawPoint(QPointF(c.x(), c.y() - 8));
        p.drawLine(QPointF(c.x(), c.y() - 2), QPointF(c.x(), c.y() + 9));
        break;
    }
  }

 private:
  NotifyType m_type;
  NotifyStyle m_style;
};

// A snackbar notice: title and message on a translucent grey panel.
class SnackbarWidget final : public QWidget {
 public:
  SnackbarWidget(const QString& title, const QString& message, const QColor& textColor) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(4);
    auto addLabel = [&](const QString& text, int pixelSize, int weight) {
      auto* label = new QLabel(text, this);
      label->setWordWrap(true);
      QFont font = label->font();
      font.setPixelSize(pixelSize);
      font.setWeight(static_cast<QFont::Weight>(weight));
      label->setFont(font);
      QPalette palette = label->palette();
      palette.setColor(QPalette::WindowText, textColor);
      label->setPalette(palette);
      layout->addWidget(label);
    };
    if (!title.isEmpty()) addLabel(title, 16, 600);
    if (!message.isEmpty()) addLabel(message, 14, 400);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(158, 158, 158, 51));
    p.drawRoundedRect(rect(), 15, 15);
  }
};

// The plain toast when the application gives no builder.
QWidget* plainToast(const QString& message) {
  // Made without a parent; OverlayEntry reparents it.
  auto* label = new QLabel(message);
  label->setWordWrap(true);
  label->setStyleSheet(QStringLiteral(
      "QLabel { background: rgba(0,0,0,200); color: white; padding: 10px; border-radius: 8px; }"));
  return label;
}

}  // namespace

OverlayService& OverlayService::instance() {
  // Created on first use and never deleted.
  static auto* service = new OverlayService();
  return *service;
}

void OverlayService::attach(QWidget* root) {
  // The filter moves with the root, so only the current root's resizes and clicks are watched.
  if (m_root) m_root->removeEventFilter(this);
  m_root = root;
  if (root) root->installEventFilter(this);
}

void OverlayService::setBuilders(Builder toast, Builder loading, NotifyStyle notifyStyle) {
  m_toastBuilder = std::move(toast);
  m_loadingBuilder = std::move(loading);
  m_notifyStyle = notifyStyle;
}

bool OverlayService::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_root) return QObject::eventFilter(watched, event);
  if (event->type() == QEvent::Resize) {
    // Every OverlayEntry child is resized, whether listed or still closing.
    for (QObject* child : m_root->children()) {
      if (auto* entry = dynamic_cast<OverlayEntry*>(child)) entry->setGeometry(m_root->rect());
    }
  } else if (event->type() == QEvent::MouseButtonPress ||
             event->type() == QEvent::MouseButtonRelease) {
    // A click delivered to the root itself (synthetic input) meets the
    // topmost blocking overlay first, as a click on the screen would.
    if (isLoading()) return true;
    // Only the topmost dialog that is open and not penetrating handles the click; penetrating ones
    // pass it to the next dialog down.
    for (qsizetype i = m_dialogs.size() - 1; i >= 0; --i) {
      OverlayEntry* entry = m_dialogs.at(i);
      if (!entry || entry->m_closing || entry->m_usePenetrate) continue;
      if (event->type() == QEvent::MouseButtonRelease) {
        const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
        if (entry->m_clickMaskDismiss && entry->m_content &&
            !entry->m_content->geometry().contains(at)) {
          closeEntry(entry, std::nullopt, true);
        }
      }
      // Press and release are both consumed once such a dialog exists, even when the release lands
      // inside its content.
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

void OverlayService::raiseTransient() {
  // Toasts, notifications and snackbars stay above dialogs and loading.
  for (const auto& entry : {m_loading, m_snackbar, m_notify, m_toast}) {
    if (entry) entry->raise();
  }
}

void OverlayService::show(const QString& tag, QWidget* content, const DialogOptions& options,
                          std::function<void(DialogResult)> onResult) {
  if (!content) return;
  // With no root, the content is discarded and the callback gets no result straight away.
  if (!m_root) {
    content->deleteLater();
    if (onResult) onResult(std::nullopt);
    return;
  }
  auto* entry = new OverlayEntry(m_root, content, OverlayEntry::Kind::dialog);
  entry->m_tag = tag;
  if (const auto top = Router::instance().current()) entry->m_route = top->id;
  entry->m_alignment = options.alignment.value_or(m_defaults.alignment);
  entry->m_position = options.position;
  entry->m_maskColor = options.maskColor.value_or(m_defaults.maskColor);
  // A penetrating dialog never closes on mask clicks, whatever the options say.
  entry->m_clickMaskDismiss =
      !options.usePenetrate && options.clickMaskDismiss.value_or(m_defaults.clickMaskDismiss);
  entry->m_usePenetrate = options.usePenetrate;
  entry->m_backDismiss = options.backDismiss.value_or(m_defaults.backDismiss);
  // escapeDismiss and escapeResult have no service default and are used as given.
  entry->m_escapeDismiss = options.escapeDismiss;
  entry->m_escapeResult = options.escapeResult;
  entry->m_animation = options.animation.value_or(m_defaults.animation);
  entry->m_animationTimeMs = options.animationTimeMs.value_or(m_defaults.animationTimeMs);
  entry->m_onResult = std::move(onResult);
  m_dialogs.append(entry);
  // Focus is recorded before the entry takes it, so closeEntry can give it back.
  entry->m_previousFocus = QApplication::focusWidget();
  entry->show();
  entry->raise();
  // Raising the transient entries after the dialog keeps notices above it.
  raiseTransient();
  entry->setFocus(Qt::OtherFocusReason);
  entry->animate(true, {});
}

namespace {

// The end of one dialog, awaited once. The waiting coroutine is resumed from
// the event loop, never from inside the close that delivered the result (the
// caller's next step may show or close overlays itself), and at most once: a
// second result in the same turn finds the waiter taken.
struct DialogEnd {
  struct State {
    std::optional<OverlayService::DialogResult> result;
    std::coroutine_handle<> waiter;
  };
  std::shared_ptr<State> state;

  // If the dialog ended before co_await, the coroutine does not suspend and takes the result
  // directly.
  [[nodiscard]] bool await_ready() const noexcept { return state->result.has_value(); }
  void await_suspend(std::coroutine_handle<> waiter) noexcept { state->waiter = waiter; }
  OverlayService::DialogResult await_resume() const { return state->result.value_or(std::nullopt); }
};

}  // namespace

QCoro::Task<OverlayService::DialogResult> OverlayService::showDialog(const QString& tag,
                                                                     QWidget* content,
                                                                     const DialogOptions& options) {
  const auto state = std::make_shared<DialogEnd::State>();
  show(tag, content, options, [state](DialogResult value) {
    // Only the first result counts; later ones are dropped.
    if (state->result) return;
    state->result = std::move(value);
    QTimer::singleShot(0, QCoreApplication::instance(), [state] {
      // If the result arrived before the coroutine suspended, the handle is empty here and
      // await_ready has already taken the result.
      if (auto waiter = std::exchange(state->waiter, {})) waiter.resume();
    });
  });
  DialogEnd end{state};
  co_return co_await end;
}

bool OverlayService::dismiss(const QString& tag, DialogResult result) {
  // Searches from the newest dialog; an empty tag matches the topmost open one, and at most one
  // dialog closes per call.
  for (qsizetype i = m_dialogs.size() - 1; i >= 0; --i) {
    OverlayEntry* entry = m_dialogs.at(i);
    if (entry && !entry->m_closing && (tag.isEmpty() || entry->m_tag == tag)) {
      closeEntry(entry, std::move(result), true);
      return true;
    }
  }
  return false;
}

bool OverlayService::isShowing(const QString& tag) const {
  for (const auto& entry : m_dialogs) {
    if (entry && !entry->m_closing && entry->m_tag == tag) return true;
  }
  return false;
}

int OverlayService::dialogCount() const {
  int n = 0;
  for (const auto& entry : m_dialogs) n += entry && !entry->m_closing ? 1 : 0;
  return n;
}

QWidget* OverlayService::dialogContent(const QString& tag) const {
  for (qsizetype i = m_dialogs.size() - 1; i >= 0; --i) {
    const auto& entry = m_dialogs.at(i);
    if (entry && !entry->m_closing && entry->m_tag == tag) return entry->m_content;
  }
  return nullptr;
}

bool OverlayService::moveDialog(const QString& tag, QPoint position) {
  for (qsizetype i = m_dialogs.size() - 1; i >= 0; --i) {
    const auto& entry = m_dialogs.at(i);
    if (!entry || entry->m_closing || entry->m_tag != tag) continue;
    // Only dialogs shown with an explicit position can be moved; aligned ones return false.
    if (!entry->m_position) return false;
    entry->m_position = position;
    entry->layoutContent();
    return true;
  }
  return false;
}

void OverlayService::closeEntry(OverlayEntry* entry, DialogResult result, bool animate) {
  if (!entry || entry->m_closing) return;
  entry->m_closing = true;
  // Mouse input is dropped at once, so clicks during the closing animation reach what lies below.
  entry->setAttribute(Qt::WA_TransparentForMouseEvents);
  // The keyboard goes back where it was at once, not after the closing
  // animation: a key pressed meanwhile belongs to the screen again.
  QWidget* focus = QApplication::focusWidget();
  if (focus && (focus == entry || entry->isAncestorOf(focus))) {
    QWidget* previous = entry->m_previousFocus;
    // Focus is restored only to a visible widget outside the entry; otherwise it is cleared.
    if (previous && previous->isVisible() && !entry->isAncestorOf(previous)) {
      previous->setFocus(Qt::OtherFocusReason);
    } else {
      focus->clearFocus();
    }
  }
  // The guard turns finish into a no-op if the entry is deleted before the animation ends.
  QPointer<OverlayEntry> guard(entry);
  auto finish = [this, guard, result = std::move(result)] {
    if (!guard) return;
    // The callback and tag are taken out first, and the callback runs only after the entry has
    // left m_dialogs, so it sees the list without this entry.
    auto onResult = std::move(guard->m_onResult);
    const QString tag = guard->m_tag;
    const bool wasDialog = guard->m_kind == OverlayEntry::Kind::dialog;
    entryGone(guard);
    guard->hide();
    guard->deleteLater();
    if (onResult) onResult(result);
    if (wasDialog) emit dialogClosed(tag);
  };
  if (animate) {
    entry->animate(false, std::move(finish));
  } else {
    finish();
  }
}

void OverlayService::entryGone(OverlayEntry* entry) {
  // Also drops null pointers left by entries that were deleted without closing.
  m_dialogs.removeAll(entry);
  m_dialogs.removeAll(nullptr);
}

void OverlayService::showToast(const QString& message, std::chrono::milliseconds displayTime) {
  if (!m_root) return;
  QWidget* content = m_toastBuilder ? m_toastBuilder(message) : nullptr;
  if (!content) content = plainToast(message);
  // The old toast is removed without animation so the two do not overlap; one that is already
  // closing finishes on its own.
  if (m_toast) closeEntry(m_toast, std::nullopt, false);
  auto* entry = new OverlayEntry(m_root, content, OverlayEntry::Kind::toast);
  entry->m_alignment = Qt::AlignBottom | Qt::AlignHCenter;
  entry->m_animation = DialogAnimation::fade;
  entry->m_animationTimeMs = 200;
  m_toast = entry;
  entry->show();
  raiseTransient();
  entry->animate(true, {});
  // The close targets this entry, not whatever m_toast holds when the time runs out.
  TimeSource::singleShot(displayTime, entry,
                         [this, entry] { closeEntry(entry, std::nullopt, true); });
}

void OverlayService::showNotify(const QString& message, NotifyType type,
                                std::chrono::milliseconds displayTime) {
  if (!m_root) return;
  if (m_notify) closeEntry(m_notify, std::nullopt, false);
  auto* entry = new OverlayEntry(m_root, new NotifyWidget(message, type, m_notifyStyle),
                                 OverlayEntry::Kind::notify);
  entry->m_alignment = Qt::AlignCenter;
  entry->m_animation = DialogAnimation::fade;
  entry->m_animationTimeMs = 200;
  m_notify = entry;
  entry->show();
  raiseTransient();
  entry->animate(true, {});
  TimeSource::singleShot(displayTime, entry,
                         [this, entry] { closeEntry(entry, std::nullopt, true); });
}

void OverlayService::showSnackbar(const QString& title, const QString& message,
                                  std::chrono::milliseconds displayTime, QColor textColor) {
  if (!m_root) return;
  if (m_snackbar) closeEntry(m_snackbar, std::nullopt, false);
  auto* content = new SnackbarWidget(title, message, textColor);
  // Root width minus 20, at least 100; with position (10,10) a 400 px root gives 380 px and a 10
  // px gap on each side.
  content->setFixedWidth(std::max(100, m_root->width() - 20));
  auto* entry = new OverlayEntry(m_root, content, OverlayEntry::Kind::snackbar);
  entry->m_position = QPoint(10, 10);
  entry->m_alignment = Qt::AlignTop | Qt::AlignHCenter;
  entry->m_animation = DialogAnimation::fade;
  entry->m_animationTimeMs = 200;
  m_snackbar = entry;
  entry->show();
  raiseTransient();
  entry->animate(true, {});
  TimeSource::singleShot(displayTime, entry,
                         [this, entry] { closeEntry(entry, std::nullopt, true); });
}

QWidget* OverlayService::currentToast() const {
  return m_toast ? m_toast->m_content : nullptr;
}
QWidget* OverlayService::currentNotify() const {
  return m_notify ? m_notify->m_content : nullptr;
}
QWidget* OverlayService::currentSnackbar() const {
  return m_snackbar ? m_snackbar->m_content : nullptr;
}

void OverlayService::showLoading(const QString& message) {
  if (!m_root) return;
  // A second call while one is showing does nothing and does not update the message.
  if (m_loading && !m_loading->m_closing) return;  // one loading indicator at a time
  QWidget* content = m_loadingBuilder ? m_loadingBuilder(message) : nullptr;
  // With no message the plain fallback shows an ellipsis.
  if (!content) content = plainToast(message.isEmpty() ? QStringLiteral("…") : message);
  auto* entry = new OverlayEntry(m_root, content, OverlayEntry::Kind::loading);
  entry->m_alignment = Qt::AlignCenter;
  entry->m_maskColor = Qt::transparent;
  entry->m_animation = DialogAnimation::fade;
  entry->m_animationTimeMs = m_defaults.animationTimeMs;
  entry->m_backDismiss = false;
  m_loading = entry;
  entry->m_previousFocus = QApplication::focusWidget();
  entry->show();
  raiseTransient();
  entry->setFocus(Qt::OtherFocusReason);
  entry->animate(true, {});
}

void OverlayService::dismissLoading() {
  if (m_loading) closeEntry(m_loading, std::nullopt, true);
  // Cleared even while the old entry fades out, so the next showLoading creates a fresh entry.
  m_loading = nullptr;
}

bool OverlayService::isLoading() const {
  return m_loading && !m_loading->m_closing;
}

bool OverlayService::handleBack() {
  // While loading, back is consumed and nothing closes; handleEscape does the same.
  if (isLoading()) return true;
  for (qsizetype i = m_dialogs.size() - 1; i >= 0; --i) {
    OverlayEntry* entry = m_dialogs.at(i);
    if (!entry || entry->m_closing) continue;
    // The topmost open dialog consumes back even when back may not dismiss it.
    if (entry->m_backDismiss) closeEntry(entry, std::nullopt, true);
    return true;
  }
  return false;
}

bool OverlayService::handleEscape() {
  if (isLoading()) return true;
  for (qsizetype i = m_dialogs.size() - 1; i >= 0; --i) {
    OverlayEntry* entry = m_dialogs.at(i);
    if (!entry || entry->m_closing) continue;
    // Closes with the entry's escape result, e.g. false for a confirm that has a cancel button.
    if (entry->m_escapeDismiss) closeEntry(entry, entry->m_escapeResult, true);
    return true;
  }
  return false;
}

QRect OverlayService::anchorRect(const QWidget* anchor) const {
  // An empty rect means no anchor, no root or a hidden anchor.
  if (!anchor || !m_root || !anchor->isVisible()) return {};
  return QRect(anchor->mapTo(m_root, QPoint(0, 0)), anchor->size());
}

void OverlayService::closeRouteDialogs(RouteId route) {
  // Iterates over a copy because a close without animation removes entries from m_dialogs during
  // the loop.
  const auto dialogs = m_dialogs;
  for (const auto& entry : dialogs) {
    if (entry && entry->m_route == route) {
      // Whether these closes animate comes from the defaults, which app setup leaves false.
      closeEntry(entry, std::nullopt, m_defaults.animateCloseWithRoute);
    }
  }
}

void OverlayService::didPop(const RouteInfo& route, const std::optional<RouteInfo>&) {
  closeRouteDialogs(route.id);
}

void OverlayService::didRemove(const RouteInfo& route, const std::optional<RouteInfo>&) {
  closeRouteDialogs(route.id);
}

void OverlayService::didReplace(const RouteInfo&, const std::optional<RouteInfo>& oldRoute) {
  // On replace, the dialogs of the replaced route close, not those of the new one.
  if (oldRoute) closeRouteDialogs(oldRoute->id);
}

void OverlayService::resetForTests() {
  const auto dialogs = m_dialogs;
  // Everything closes without animation, so each entry leaves at once; clear() drops anything
  // left.
  for (const auto& entry : dialogs) closeEntry(entry, std::nullopt, false);
  for (const auto& entry : {m_toast, m_notify, m_snackbar, m_loading}) {
    if (entry) closeEntry(entry, std::nullopt, false);
  }
  m_dialogs.clear();
}

}  // namespace orvex
