// AppToast: the one facade for short messages, typed notifications, the
// loading indicator and confirmation dialogs.
//
// Display times (n = the text's length in UTF-16 code units, rate = 200 ms
// per extra character when the current language is Chinese, else 20 ms):
//   notifications  msgDuration(text)     = min(2000 + max(n - 10, 0) * rate, 5000) ms
//   toasts         showMsgDuration(text) = min(1000 + max(n - 10, 0) * rate, 5000) ms
//
// showConfirm opens the dialog tagged "confirm" (centred, black mask at alpha
// 125, a tap on the mask does not close it, 150 ms animation) holding a
// ToastConfirmWidget; Cancel answers false, OK answers true, and a dialog
// closed any other way gives no answer (callers treat anything but true as
// "not confirmed").
//
// The show... calls return at once; only showConfirm is awaited. None of them
// fails towards the caller.
// Thread: GUI thread.
#pragma once

#include <QString>

#include <chrono>
#include <optional>

#include <qcoro/qcorotask.h>

namespace orvex {

struct ConfirmOptions {
  QString content{};
  std::optional<QString> cancelText{};   // none: "Cancel" in the current language
  std::optional<QString> confirmText{};  // none: "OK" in the current language
};

class AppToast final {
 public:
  AppToast() = delete;

  static inline const QString kConfirmTag = QStringLiteral("confirm");

  static void showMsg(const QString& text);
  static void showSuccess(const QString& text);
  static void showFailure(const QString& text);
  static void showWarning(const QString& text);
  static void showError(const QString& text);
  static void showLoading();
  static void dismissLoading();
  static QCoro::Task<std::optional<bool>> showConfirm(bool showCancel, const QString& title,
                                                      ConfirmOptions options = {});

  // The display times for the current language, and for a given one.
  [[nodiscard]] static std::chrono::milliseconds msgDuration(const QString& text);
  [[nodiscard]] static std::chrono::milliseconds showMsgDuration(const QString& text);
  [[nodiscard]] static std::chrono::milliseconds msgDuration(const QString& text, bool chinese);
  [[nodiscard]] static std::chrono::milliseconds showMsgDuration(const QString& text, bool chinese);
};

}  // namespace orvex
