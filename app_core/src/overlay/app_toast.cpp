/*
 * Static helpers that show toasts, typed notices, a loading indicator and a confirm dialog through
 * the overlay service. Display time grows with text length, with a higher per-character rate when
 * the locale is Chinese. Failure, warning and error notices are also traced with the exact text
 * shown.
 */
#include "app_core/app_toast.h"

#include <QPointer>

#include <algorithm>

#include "app_core/overlay_service.h"
#include "app_core/toast_widgets.h"
#include "app_core/translations_service.h"
#include "base/trace.h"

namespace orvex {
namespace {

using std::chrono::milliseconds;

// Each character past the first 10 adds rateMs, capped at 5000 ms: 25 characters with base 2000
// give 2000 + 15*20 = 2300 ms in English, and 2000 + 15*200 = 5000 ms in Chinese.
milliseconds displayTime(const QString& text, bool chinese, int baseMs) {
  const qsizetype extra = std::max<qsizetype>(text.size() - 10, 0);
  const qsizetype rateMs = chinese ? 200 : 20;
  return milliseconds(std::min<qsizetype>(baseMs + extra * rateMs, 5000));
}

// Chinese means the translation service's current language is exactly "zh".
bool currentIsChinese() {
  return TranslationsService::instance().locale().language == QLatin1String("zh");
}

// What the user was told of a failure goes to the log in the words shown, so
// that a support request's log says what the user saw.
void traceShown(const QString& kind, const QString& text) {
  trace(QStringLiteral("Shown to the user (%1): %2").arg(kind, text));
}

}  // namespace

milliseconds AppToast::msgDuration(const QString& text, bool chinese) {
  return displayTime(text, chinese, 2000);
}

milliseconds AppToast::showMsgDuration(const QString& text, bool chinese) {
  return displayTime(text, chinese, 1000);
}

milliseconds AppToast::msgDuration(const QString& text) {
  return msgDuration(text, currentIsChinese());
}

milliseconds AppToast::showMsgDuration(const QString& text) {
  return showMsgDuration(text, currentIsChinese());
}

void AppToast::showMsg(const QString& text) {
  OverlayService::instance().showToast(text, showMsgDuration(text));
}

void AppToast::showSuccess(const QString& text) {
  OverlayService::instance().showNotify(text, NotifyType::success, msgDuration(text));
}

void AppToast::showFailure(const QString& text) {
  traceShown(QStringLiteral("failure"), text);
  OverlayService::instance().showNotify(text, NotifyType::failure, msgDuration(text));
}

void AppToast::showWarning(const QString& text) {
  traceShown(QStringLiteral("warning"), text);
  OverlayService::instance().showNotify(text, NotifyType::warning, msgDuration(text));
}

void AppToast::showError(const QString& text) {
  traceShown(QStringLiteral("error"), text);
  OverlayService::instance().showNotify(text, NotifyType::error, msgDuration(text));
}

void AppToast::showLoading() {
  OverlayService::instance().showLoading();
}

void AppToast::dismissLoading() {
  OverlayService::instance().dismissLoading();
}

QCoro::Task<std::optional<bool>> AppToast::showConfirm(bool showCancel, const QString& title,
                                                       ConfirmOptions options) {
  OverlayService& overlay = OverlayService::instance();
  // The two buttons dismiss the dialog by kConfirmTag with false or true, which becomes the
  // awaited answer.
  auto* content = new ToastConfirmWidget(
      ToastConfirmTexts{title, options.content, options.cancelText, options.confirmText},
      showCancel, [] { OverlayService::instance().dismiss(kConfirmTag, false); },
      [] { OverlayService::instance().dismiss(kConfirmTag, true); });
  DialogOptions dialog;
  dialog.alignment = Qt::AlignCenter;
  dialog.maskColor = QColor(0, 0, 0, 125);
  dialog.clickMaskDismiss = false;
  dialog.animationTimeMs = 150;
  // Escape is the cancel button (with only OK it just closes the notice).
  if (showCancel) dialog.escapeResult = QVariant(false);
  const OverlayService::DialogResult answer =
      co_await overlay.showDialog(kConfirmTag, content, dialog);
  // A close with no value, such as a mask click or Escape with only the OK button, or a value that
  // is not a bool, yields nullopt rather than false.
  if (!answer || answer->typeId() != QMetaType::Bool) co_return std::nullopt;
  co_return answer->toBool();
}

}  // namespace orvex
