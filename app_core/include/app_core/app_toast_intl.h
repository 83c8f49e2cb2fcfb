// The texts of the toast and dialog layer (AppToast, ToastConfirmWidget).
#pragma once

#include <QString>

#include "app_core/translations_service.h"

namespace orvex {

// Text keys "AppToastIntl.<value>"; update appToastIntlKeySet() when you add one.
enum class AppToastIntl {
  cancel,
  confirm,
  sure,
  loading,
  success,
  error,
  warning,
  info,
  modify,
  enter
};

inline constexpr int kAppToastIntlCount = 10;

// "AppToastIntl.sure".
[[nodiscard]] QString textKey(AppToastIntl key);
// The key's text in `language` (empty for ko and ru).
[[nodiscard]] QString text(AppToastIntl key, LanguageType language);
// The key's text in the current language (falls back as TranslationsService does).
// Inside QObject classes call it as orvex::tr(...): QObject::tr hides it there.
[[nodiscard]] QString tr(AppToastIntl key);

// The set TranslationsService registers for itself.
[[nodiscard]] IntlKeySet appToastIntlKeySet();

}  // namespace orvex
