// The overlay service: everything drawn above the current screen.
//
// - Custom dialogs, identified by a text tag ("confirm", "DeviceSelectionPop",
//   ...): a content widget over a mask, shown with an animation, closed by
//   dismiss(tag, result) or by a tap on the mask. showDialog() completes with
//   the result the dialog was dismissed with, or none when it was closed any
//   other way (mask tap, its route removed, dismiss() without a result).
// - Toasts: one short message at a time (a new one replaces the visible one),
//   fading in, gone after its display time; they never take input.
// - Typed notifications (success, failure, warning, error, alert) in the
//   service's standard look, centred; they never take input.
// - The loading indicator over a transparent mask that holds back input until
//   dismissLoading().
// - Snackbar notices: a title and a message at the top of the window.
//
// Every option a dialog does not set comes from the service's defaults
// (setDefaults(); AppSetup::initApp sets the application's). Dialogs belong to
// the route on top when they open; when that route is removed they close at
// once, without an animation and without a result (the service is a navigator
// observer for that). While a dialog whose backDismiss is false shows, the
// back action is held back (Router back interceptor).
// A dialog and the loading indicator take the keyboard focus while they show
// and hand it back, as they start to close, to the widget that had it.
// Escape is the desktop's "close the topmost thing" (handleEscape()): it
// closes the newest dialog with its escapeResult (a confirmation answers
// "cancel"), unless the dialog opted out (escapeDismiss false: it stays and
// Escape does nothing else); while the loading indicator shows it does nothing.
//
// Content widgets are owned by the service from the call on. Display times
// and animation times are product times of the TimeSource.
// Thread: GUI thread.
#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app_core/app_config.h"
#include "app_core/router.h"

namespace orvex {

class OverlayEntry;

enum class DialogAnimation {
  automatic,  // fade when centred, slide in from the aligned edge otherwise
  fade,
  slide,
  none,
};

struct DialogDefaults {
  Qt::Alignment alignment = Qt::AlignCenter;
  QColor maskColor = QColor(0, 0, 0, 89);
  bool clickMaskDismiss = true;
  int animationTimeMs = 260;
  DialogAnimation animation = DialogAnimation::automatic;
  bool backDismiss = true;  // false: back is held back while a dialog shows
  // false: a dialog closed because its route closed disappears at once
  bool animateCloseWithRoute = true;
};

// What a dialog sets; unset fields take the service's defaults.
struct DialogOptions {
  std::optional<Qt::Alignment> alignment{};
  // The content's top-left corner in window coordinates (anchored popups);
  // overrides the alignment.
  std::optional<QPoint> position{};
  std::optional<QColor> maskColor{};
  std::optional<bool> clickMaskDismiss{};
  std::optional<int> animationTimeMs{};
  std::optional<DialogAnimation> animation{};
  std::optional<bool> backDismiss{};
  // Taps outside the content reach the screen below (the mask then only
  // draws; it neither dims input nor closes the dialog).
  bool usePenetrate = false;
  // Escape closes the dialog (default) with escapeResult; false: it stays.
  bool escapeDismiss = true;
  std::optional<QVariant> escapeResult{};
};

enum class NotifyType { success, failure, warning, error, alert };

class OverlayService final : public QObject, public NavigatorObserver {
  Q_OBJECT

 public:
  using DialogResult = std::optional<QVariant>;
  using Builder = std::function<QWidget*(const QString& message)>;

  static OverlayService& instance();

  // Overlays cover `root` (MyApp) and stay above its other children.
  void attach(QWidget* root);
  [[nodiscard]] QWidget* root() const { return m_root; }

  void setDefaults(const DialogDefaults& defaults) { m_defaults = defaults; }
  [[nodiscard]] const DialogDefaults& defaults() const { return m_defaults; }
  // The toast and loading content builders and the notification style
  // (DialogConfig); null builders use plain defaults.
  void setBuilders(Builder toast, Builder loading, NotifyStyle notifyStyle);

  // --- Custom dialogs ---
  // Shows `content` tagged `tag`; `onResult` runs once when it is gone.
  void show(const QString& tag, QWidget* content, const DialogOptions& options = {},
            std::function<void(DialogResult)> onResult = {});
  // The same, completing with the result.
  QCoro::Task<DialogResult> showDialog(const QString& tag, QWidget* content,
                                       const DialogOptions& options = {});
  // Closes the newest dialog tagged `tag` (the newest dialog when `tag` is
  // empty) with `result`; false when there is none.
  bool dismiss(const QString& tag = {}, DialogResult result = std::nullopt);
  [[nodiscard]] bool isShowing(const QString& tag) const;
  [[nodiscard]] int dialogCount() const;
  // The content widget of the newest dialog tagged `tag`, or nullptr.
  [[nodiscard]] QWidget* dialogContent(const QString& tag) const;
  // Moves the newest dialog tagged `tag` that was shown at a position to
  // `position` (an anchored popup whose size follows content that arrived
  // after it opened); false when there is none.
  bool moveDialog(const QString& tag, QPoint position);

  // --- Toasts and notifications ---
  void showToast(const QString& message, std::chrono::milliseconds displayTime);
  void showNotify(const QString& message, NotifyType type, std::chrono::milliseconds displayTime);
  void showSnackbar(const QString& title, const QString& message,
                    std::chrono::milliseconds displayTime, QColor textColor = Qt::white);
  // The visible toast / notification / snackbar content, or nullptr.
  [[nodiscard]] QWidget* currentToast() const;
  [[nodiscard]] QWidget* currentNotify() const;
  [[nodiscard]] QWidget* currentSnackbar() const;

  // --- Loading ---
  void showLoading(const QString& message = {});
  void dismissLoading();
  [[nodiscard]] bool isLoading() const;

  // The back action while overlays show: true when it was consumed.
  bool handleBack();
  // Escape while overlays show (see above): true when it was consumed.
  bool handleEscape();

  // The rectangle of `anchor` in window coordinates (empty when it is not
  // laid out): where anchored popups place themselves.
  [[nodiscard]] QRect anchorRect(const QWidget* anchor) const;

  // Tests: closes everything at once.
  void resetForTests();

  // NavigatorObserver: dialogs of a removed route close.
  void didPop(const RouteInfo& route, const std::optional<RouteInfo>& previousRoute) override;
  void didRemove(const RouteInfo& route, const std::optional<RouteInfo>& previousRoute) override;
  void didReplace(const RouteInfo& newRoute, const std::optional<RouteInfo>& oldRoute) override;

 signals:
  // Emitted when a dialog is gone (after its closing animation).
  void dialogClosed(const QString& tag);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class OverlayEntry;
  OverlayService() = default;
  Q_DISABLE_COPY_MOVE(OverlayService)

  void closeEntry(OverlayEntry* entry, DialogResult result, bool animate);
  void entryGone(OverlayEntry* entry);
  void closeRouteDialogs(RouteId route);
  void raiseTransient();

  QPointer<QWidget> m_root;
  DialogDefaults m_defaults;
  Builder m_toastBuilder;
  Builder m_loadingBuilder;
  NotifyStyle m_notifyStyle;
  QList<QPointer<OverlayEntry>> m_dialogs;  // oldest first
  QPointer<OverlayEntry> m_toast;
  QPointer<OverlayEntry> m_notify;
  QPointer<OverlayEntry> m_snackbar;
  QPointer<OverlayEntry> m_loading;
};

}  // namespace orvex
