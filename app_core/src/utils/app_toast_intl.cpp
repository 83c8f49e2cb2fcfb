/*
 * Holds a fixed table of toast texts, one row per AppToastIntl value, with a key name and strings
 * for seven languages. tr looks up the key "AppToastIntl.<name>" through TranslationsService. text
 * reads the row directly for a given language. appToastIntlKeySet packages the names and the text
 * function into an IntlKeySet.
 */
#include "app_core/app_toast_intl.h"

#include <array>

namespace orvex {
namespace {

// Field order is independent of LanguageType; the switch in text maps each language to its column.
struct Texts {
  const char* name;
  const char* zh;
  const char* en;
  const char* ja;
  const char* de;
  const char* it;
  const char* fr;
  const char* es;
};

// One row per AppToastIntl value, in enumeration order.
constexpr std::array<Texts, kAppToastIntlCount> kTexts{{
    {"cancel", "取消", "Cancel", "取り消します", "Abbrechen", "Annulla", "Annuler", "Cancelar"},
    {"confirm", "确认", "Confirm", "確認します", "Bestätigen", "Conferma", "Confirmer",
     "Confirmar"},
    {"sure", "确认", "OK", "確認します", "OK", "OK", "OK", "OK"},
    {"loading", "加载中", "Loading", "ロード中です", "Laden", "Caricamento", "Chargement",
     "Cargando"},
    {"success", "成功", "Success", "成功です", "Erfolg", "Successo", "Succès", "Éxito"},
    {"error", "失败", "Error", "失敗です", "Fehler", "Errore", "Erreur", "Error"},
    {"warning", "警告", "Warning", "警告します", "Warnung", "Avvertenza", "Avertissement",
     "Advertencia"},
    {"info", "信息", "Info", "情報です", "Info", "Info", "Info", "Info"},
    {"modify", "修改", "Modify", "変更", "Ändern", "Modificare", "Modifier", "Modificar"},
    {"enter", "输入", "Enter", "入力します", "Eingabe", "Inserire", "Entrer", "Ingresar"},
}};

const Texts& row(AppToastIntl key) {
  // at() throws std::out_of_range for a value cast from an int outside the table.
  return kTexts.at(static_cast<std::size_t>(key));
}

}  // namespace

QString textKey(AppToastIntl key) {
  // For the row named "loading" this gives "AppToastIntl.loading".
  return QStringLiteral("AppToastIntl.") + QLatin1String(row(key).name);
}

// Reads the row directly. ko and ru have no column, so they, like any unlisted language, return an
// empty QString.
QString text(AppToastIntl key, LanguageType language) {
  const Texts& t = row(key);
  switch (language) {
    case LanguageType::zh:
      return QString::fromUtf8(t.zh);
    case LanguageType::en:
      return QString::fromUtf8(t.en);
    case LanguageType::ja:
      return QString::fromUtf8(t.ja);
    case LanguageType::de:
      return QString::fromUtf8(t.de);
    case LanguageType::it:
      return QString::fromUtf8(t.it);
    case LanguageType::fr:
      return QString::fromUtf8(t.fr);
    case LanguageType::es:
      return QString::fromUtf8(t.es);
    case LanguageType::ko:
    case LanguageType::ru:
      break;
  }
  return {};
}

QString tr(AppToastIntl key) {
  // The result comes from TranslationsService's data for the key, not from this table.
  return TranslationsService::instance().translate(textKey(key));
}

IntlKeySet appToastIntlKeySet() {
  IntlKeySet set;
  set.enumName = QStringLiteral("AppToastIntl");
  // Names are appended in table order, so index i in the text lambda addresses row i.
  for (const Texts& t : kTexts) set.valueNames.append(QString::fromLatin1(t.name));
  set.text = [](int index, LanguageType language) {
    return text(static_cast<AppToastIntl>(index), language);
  };
  return set;
}

}  // namespace orvex
