#include "app_core/translations_service.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSettings>

#include <array>

#include "app_core/app_toast_intl.h"

namespace orvex {
namespace {

constexpr std::array kLanguageCodes{"zh", "en", "ja", "it", "fr", "de", "es", "ko", "ru"};

// Stored languages that start the app in that language, in the order compared.
constexpr std::array kStoredLanguages{LanguageType::zh, LanguageType::ja, LanguageType::de,
                                      LanguageType::it, LanguageType::fr, LanguageType::es};

}  // namespace

QString languageCode(LanguageType language) {
  return QString::fromLatin1(kLanguageCodes.at(static_cast<std::size_t>(language)));
}

std::optional<LanguageType> languageTypeFromCode(const QString& code) {
  for (std::size_t i = 0; i < kLanguageCodes.size(); ++i) {
    if (code == QLatin1String(kLanguageCodes[i])) return static_cast<LanguageType>(i);
  }
  return std::nullopt;
}

QList<LanguageType> defaultSupportLanguages() {
  return {LanguageType::zh, LanguageType::en, LanguageType::ja, LanguageType::de,
          LanguageType::it, LanguageType::fr, LanguageType::es};
}

AppLocale AppLocale::fromQLocale(const QLocale& locale) {
  AppLocale result;
  result.language = QLocale::languageToCode(locale.language());
  if (locale.territory() != QLocale::AnyTerritory) {
    result.country = QLocale::territoryToCode(locale.territory());
  }
  return result;
}

QString AppLocale::name() const {
  return country.isEmpty() ? language : language + QLatin1Char('_') + country;
}

AppLocale fallbackLocale() {
  return AppLocale{QStringLiteral("en"), {}};
}

AppLocale startupLocale(const std::optional<QString>& storedLanguage, const QLocale& system) {
  if (!storedLanguage || storedLanguage->isEmpty()) return AppLocale::fromQLocale(system);
  for (LanguageType language : kStoredLanguages) {
    if (*storedLanguage == languageCode(language)) return AppLocale{languageCode(language), {}};
  }
  return fallbackLocale();
}

AppLocale startupLocale() {
  const QVariant stored = QSettings().value(QLatin1String(kAppLanguageKey));
  std::optional<QString> language;
  if (stored.isValid()) language = stored.toString();
  return startupLocale(language, QLocale::system());
}

QString IntlKeySet::textKey(int valueIndex) const {
  return enumName + QLatin1Char('.') + valueNames.at(valueIndex);
}

LanguageTable IntlKeySet::build(LanguageType language) const {
  LanguageTable table;
  table.reserve(valueNames.size());
  for (int i = 0; i < valueNames.size(); ++i) table.insert(textKey(i), text(i, language));
  return table;
}

TranslationsService& TranslationsService::instance() {
  // Never destroyed: screens may still ask for texts while statics unwind.
  static auto* service = new TranslationsService;
  return *service;
}

void TranslationsService::registerKeySet(IntlKeySet keySet) {
  for (auto& existing : m_keySets) {
    if (existing.enumName == keySet.enumName) {
      existing = std::move(keySet);
      return;
    }
  }
  m_keySets.push_back(std::move(keySet));
}

void TranslationsService::start(const QList<LanguageType>& languages, LocaleProvider provider) {
  // The framework's own texts come after the application's, whatever was
  // registered (a registered set of the same name is not added twice).
  const IntlKeySet toastSet = appToastIntlKeySet();
  m_tables.clear();
  for (LanguageType language : languages) {
    LanguageTable table;
    for (const auto& keySet : m_keySets) {
      if (keySet.enumName != toastSet.enumName) table.insert(keySet.build(language));
    }
    table.insert(toastSet.build(language));
    m_tables.emplace_back(languageCode(language), std::move(table));
  }

  m_provider = provider ? std::move(provider) : LocaleProvider([] { return startupLocale(); });

  QObject* app = QCoreApplication::instance();
  if (app != nullptr && m_watched != app) {
    app->installEventFilter(this);
    m_watched = app;
  }

  // Texts may have changed even with the same locale (a rebuild): screens
  // re-read them after every start().
  m_locale = m_provider();
  emit languageChanged();
}

void TranslationsService::clear() {
  m_tables.clear();
  m_locale.reset();
  m_refreshPending = false;
}

AppLocale TranslationsService::locale() const {
  return m_locale.value_or(fallbackLocale());
}

void TranslationsService::setLocale(const AppLocale& locale) {
  if (m_locale && *m_locale == locale) return;
  m_locale = locale;
  emit languageChanged();
}

const LanguageTable* TranslationsService::tableFor(const QString& code) const {
  for (const auto& [tableCode, table] : m_tables) {
    if (tableCode == code) return &table;
  }
  return nullptr;
}

QString TranslationsService::translate(const QString& textKey) const {
  if (!m_locale) return textKey;
  const AppLocale& current = *m_locale;

  // 1. language_country (tables are stored under bare codes, so this only
  //    matches if someone registers a regional table).
  if (!current.country.isEmpty()) {
    if (const LanguageTable* table = tableFor(current.name())) {
      if (auto it = table->constFind(textKey); it != table->constEnd()) return *it;
    }
  }
  // 2. The first table whose code, up to its first "_", is the language.
  for (const auto& [tableCode, table] : m_tables) {
    if (QStringView(tableCode).left(tableCode.indexOf(QLatin1Char('_'))) == current.language) {
      if (auto it = table.constFind(textKey); it != table.constEnd()) return *it;
      break;
    }
  }
  // 3. The fallback locale's table.
  if (const LanguageTable* table = tableFor(fallbackLocale().name())) {
    if (auto it = table->constFind(textKey); it != table->constEnd()) return *it;
  }
  // 4. The key itself.
  return textKey;
}

bool TranslationsService::eventFilter(QObject* watched, QEvent* event) {
  // The filter sits on the application object, so it sees every event of the
  // process: compare the type first, it is the cheap test.
  if (event->type() == QEvent::LocaleChange && watched == m_watched) scheduleLocaleRefresh();
  return QObject::eventFilter(watched, event);
}

void TranslationsService::scheduleLocaleRefresh() {
  if (m_refreshPending || !m_provider) return;
  m_refreshPending = true;
  // Queued behind the events already posted (the repaint of the current
  // frame among them), so the switch lands after the next frame is drawn.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (!m_refreshPending) return;  // cleared in between
        m_refreshPending = false;
        setLocale(m_provider());
      },
      Qt::QueuedConnection);
}

}  // namespace orvex
