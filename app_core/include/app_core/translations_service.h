// Translations: text keys, language tables, the current locale and the lookup.
//
// Every user-visible text is looked up by a text key: the key enumeration's
// name, a point and the value's name ("LanguageIntl.fail", "AppToastIntl.sure").
// A key enumeration contributes one IntlKeySet (its value names and the text of
// each value per language); TranslationsService turns the registered sets into
// one table per supported language at start and looks texts up for the current
// locale, falling back language_country -> language -> "en" -> the key itself.
//
// The framework registers its own AppToastIntl; the application registers its
// key enumerations (orvex::registerLanguageIntl()) before calling start().
//
// Thread: GUI thread only (the service lives on it and watches the
// application object for system locale changes).
#pragma once

#include <QHash>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace orvex {

// The language codes the localisation layer knows, in this order. ko and ru
// exist but are not supported: their builders give empty texts and no table
// is ever built for them.
enum class LanguageType { zh, en, ja, it, fr, de, es, ko, ru };

// "zh", "en", "ja", "it", "fr", "de", "es", "ko", "ru".
[[nodiscard]] QString languageCode(LanguageType language);
// The value of that spelling, or none.
[[nodiscard]] std::optional<LanguageType> languageTypeFromCode(const QString& code);

// The supported languages, in table order: zh, en, ja, de, it, fr, es.
[[nodiscard]] QList<LanguageType> defaultSupportLanguages();

// A locale as the localisation layer sees it: a language code and an optional
// country code ("es" + "MX"; "ja" + ""). QLocale cannot express "no country"
// (QLocale("ja") is ja_JP), which the start-up rules need.
struct AppLocale {
  QString language;  // lower-case ISO 639 code, e.g. "es"
  QString country;   // upper-case ISO 3166 code, or empty
  [[nodiscard]] static AppLocale fromQLocale(const QLocale& locale);
  // "es_MX", or "ja" without a country.
  [[nodiscard]] QString name() const;
  friend bool operator==(const AppLocale&, const AppLocale&) = default;
};

// The fallback locale: "en" without a country.
[[nodiscard]] AppLocale fallbackLocale();

// The preference that holds the chosen language code (read only by this app).
inline constexpr char kAppLanguageKey[] = "SpKeys.app_language";

// Start-up locale rule: without a stored language the system locale unchanged
// (language and country); a stored "zh", "ja", "de", "it", "fr" or "es" gives
// that language without a country; any other stored value gives "en".
// `storedLanguage` empty or none means "nothing stored".
[[nodiscard]] AppLocale startupLocale(const std::optional<QString>& storedLanguage,
                                      const QLocale& system);
// The same rule reading kAppLanguageKey from the default QSettings store and
// using QLocale::system().
[[nodiscard]] AppLocale startupLocale();

// One language's table: text key -> text.
using LanguageTable = QHash<QString, QString>;

// What a key enumeration contributes ("IntlBase"): its name, its values' names
// in enumeration order, and each value's text in a language (empty for ko/ru).
struct IntlKeySet {
  QString enumName;           // "LanguageIntl"
  QList<QString> valueNames;  // "cancel", "confirm", ...
  std::function<QString(int valueIndex, LanguageType language)> text;

  // "LanguageIntl.cancel".
  [[nodiscard]] QString textKey(int valueIndex) const;
  // The per-language builder (zhIntl, enIntl, ...): text key -> text for every
  // value of the set.
  [[nodiscard]] LanguageTable build(LanguageType language) const;
};

class TranslationsService final : public QObject {
  Q_OBJECT

 public:
  using LocaleProvider = std::function<AppLocale()>;
  // Language code -> table, in supported-language order (lookup step 2 takes
  // the first table whose code matches).
  using Tables = std::vector<std::pair<QString, LanguageTable>>;

  // The single instance, created on first use on the GUI thread.
  static TranslationsService& instance();

  // Adds a key enumeration (replacing one of the same name). Tables hold the
  // registered sets in registration order, with the framework's AppToastIntl
  // always last. Takes effect at the next start().
  void registerKeySet(IntlKeySet keySet);

  // Builds the tables for `languages` (in order), sets the locale from
  // `provider` (an empty one applies startupLocale()) and starts watching the
  // application object for QEvent::LocaleChange; after such a change without a
  // stored language the provider is asked again once the events already
  // queued (the pending repaint among them) have been handled.
  // Calling it again rebuilds everything (a development reload).
  void start(const QList<LanguageType>& languages = defaultSupportLanguages(),
             LocaleProvider provider = {});

  // Forgets the tables and the locale: texts are their keys until start().
  void clear();

  [[nodiscard]] const Tables& keys() const { return m_tables; }
  [[nodiscard]] bool hasLocale() const { return m_locale.has_value(); }
  // The current locale; the fallback locale when there is none yet.
  [[nodiscard]] AppLocale locale() const;
  // Sets the current locale; emits languageChanged when it differs.
  void setLocale(const AppLocale& locale);

  // The text of `textKey` in the current locale; the key itself when no table
  // has it or there is no locale yet.
  [[nodiscard]] QString translate(const QString& textKey) const;

 signals:
  // The current locale changed; screens re-read their texts.
  void languageChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TranslationsService() = default;
  Q_DISABLE_COPY_MOVE(TranslationsService)

  void scheduleLocaleRefresh();
  [[nodiscard]] const LanguageTable* tableFor(const QString& code) const;

  std::vector<IntlKeySet> m_keySets;
  Tables m_tables;
  std::optional<AppLocale> m_locale;
  LocaleProvider m_provider;
  QPointer<QObject> m_watched;  // the application object being watched
  bool m_refreshPending = false;
};

}  // namespace orvex
