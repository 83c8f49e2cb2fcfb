/*
 * Tests the translation layer: language codes, the built-in toast key set's text in each supported
 * language, the service's tables per language, the lookup fallback chain, the choice of startup
 * locale, and the reaction to system locale changes. The TranslationsTest fixture clears the
 * service singleton and registers a one-key test set before each test and clears it again after,
 * so each test starts with no locale. start() takes the supported languages and a function
 * returning the locale; the locale-change tests show the service calling that function again when
 * the application object reports a change.
 */
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "app_core/app_toast_intl.h"
#include "app_core/translations_service.h"

namespace orvex {
namespace {

// The service watches the application object; the binary may or may not make one.
void ensureApplication() {
  // The test program normally creates a QApplication already; this only makes one when none
  // exists.
  if (QCoreApplication::instance() != nullptr) return;
  // Static, because QCoreApplication keeps the argc reference and argv pointers, which must
  // outlive it.
  static int argc = 1;
  static char name[] = "app_core_tests";
  static char* argv[] = {name, nullptr};
  // Never deleted: it lives as long as the process.
  static auto* app = new QCoreApplication(argc, argv);
  (void)app;
}

// A small application key set: "TestIntl.greeting" in every supported language.
IntlKeySet testKeySet() {
  IntlKeySet set;
  set.enumName = QStringLiteral("TestIntl");
  set.valueNames = {QStringLiteral("greeting")};
  // The key index is ignored since there is one key; ko and ru get an empty text, every other
  // language "hello-" plus its code, e.g. "hello-de".
  set.text = [](int, LanguageType language) {
    return language == LanguageType::ko || language == LanguageType::ru
               ? QString()
               : QStringLiteral("hello-") + languageCode(language);
  };
  return set;
}

class TranslationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensureApplication();
    service().clear();
    service().registerKeySet(testKeySet());
  }
  void TearDown() override { service().clear(); }

  static TranslationsService& service() { return TranslationsService::instance(); }
  // The locale function ignores later system changes, which suits tests that pick a fixed locale.
  void startWith(const AppLocale& locale) {
    service().start(defaultSupportLanguages(), [locale] { return locale; });
  }
};

// The supported order (de, it, fr) differs from the enum order (it, fr, de), and the service
// builds its tables in this supported order.
const QList<LanguageType> kSupported = {LanguageType::zh, LanguageType::en, LanguageType::ja,
                                        LanguageType::de, LanguageType::it, LanguageType::fr,
                                        LanguageType::es};

TEST(AppToastIntlTest, EveryKeyHasTheAgreedTextInEverySupportedLanguage) {
  using L = LanguageType;
  struct Row {
    AppToastIntl key;
    const char* textKey;
    std::map<L, const char*> texts;
  };
  const Row rows[] = {
      {AppToastIntl::cancel,
       "AppToastIntl.cancel",
       {{L::en, "Cancel"},
        {L::zh, "取消"},
        {L::ja, "取り消します"},
        {L::de, "Abbrechen"},
        {L::fr, "Annuler"},
        {L::it, "Annulla"},
        {L::es, "Cancelar"}}},
      {AppToastIntl::confirm,
       "AppToastIntl.confirm",
       {{L::en, "Confirm"},
        {L::zh, "确认"},
        {L::ja, "確認します"},
        {L::de, "Bestätigen"},
        {L::fr, "Confirmer"},
        {L::it, "Conferma"},
        {L::es, "Confirmar"}}},
      {AppToastIntl::sure,
       "AppToastIntl.sure",
       {{L::en, "OK"},
        {L::zh, "确认"},
        {L::ja, "確認します"},
        {L::de, "OK"},
        {L::fr, "OK"},
        {L::it, "OK"},
        {L::es, "OK"}}},
      {AppToastIntl::loading,
       "AppToastIntl.loading",
       {{L::en, "Loading"},
        {L::zh, "加载中"},
        {L::ja, "ロード中です"},
        {L::de, "Laden"},
        {L::fr, "Chargement"},
        {L::it, "Caricamento"},
        {L::es, "Cargando"}}},
      {AppToastIntl::success,
       "AppToastIntl.success",
       {{L::en, "Success"},
        {L::zh, "成功"},
        {L::ja, "成功です"},
        {L::de, "Erfolg"},
        {L::fr, "Succès"},
        {L::it, "Successo"},
        {L::es, "Éxito"}}},
      {AppToastIntl::error,
       "AppToastIntl.error",
       {{L::en, "Error"},
        {L::zh, "失败"},
        {L::ja, "失敗です"},
        {L::de, "Fehler"},
        {L::fr, "Erreur"},
        {L::it, "Errore"},
        {L::es, "Error"}}},
      {AppToastIntl::warning,
       "AppToastIntl.warning",
       {{L::en, "Warning"},
        {L::zh, "警告"},
        {L::ja, "警告します"},
        {L::de, "Warnung"},
        {L::fr, "Avertissement"},
        {L::it, "Avvertenza"},
        {L::es, "Advertencia"}}},
      {AppToastIntl::info,
       "AppToastIntl.info",
       {{L::en, "Info"},
        {L::zh, "信息"},
        {L::ja, "情報です"},
        {L::de, "Info"},
        {L::fr, "Info"},
        {L::it, "Info"},
        {L::es, "Info"}}},
      {AppToastIntl::modify,
       "AppToastIntl.modify",
       {{L::en, "Modify"},
        {L::zh, "修改"},
        {L::ja, "変更"},
        {L::de, "Ändern"},
        {L::fr, "Modifier"},
        {L::it, "Modificare"},
        {L::es, "Modificar"}}},
      {AppToastIntl::enter,
       "AppToastIntl.enter",
       {{L::en, "Enter"},
        {L::zh, "输入"},
        {L::ja, "入力します"},
        {L::de, "Eingabe"},
        {L::fr, "Entrer"},
        {L::it, "Inserire"},
        {L::es, "Ingresar"}}},
  };
  // One row per key, so a new key fails here until its texts are added.
  ASSERT_EQ(std::size(rows), static_cast<std::size_t>(kAppToastIntlCount));
  const IntlKeySet set = appToastIntlKeySet();
  ASSERT_EQ(set.valueNames.size(), kAppToastIntlCount);
  for (int i = 0; i < kAppToastIntlCount; ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.textKey);
    // Row order must match the enum values, which the loop uses as indexes.
    EXPECT_EQ(static_cast<int>(row.key), i);
    EXPECT_EQ(textKey(row.key), QString::fromUtf8(row.textKey));
    EXPECT_EQ(set.textKey(i), QString::fromUtf8(row.textKey));
    // Each row must name all seven supported languages, no more and no fewer.
    ASSERT_EQ(row.texts.size(), static_cast<std::size_t>(kSupported.size()));
    for (LanguageType language : kSupported) {
      EXPECT_EQ(text(row.key, language), QString::fromUtf8(row.texts.at(language)))
          << languageCode(language).toStdString();
    }
    // The two unsupported languages have no built-in text.
    EXPECT_TRUE(text(row.key, LanguageType::ko).isEmpty());
    EXPECT_TRUE(text(row.key, LanguageType::ru).isEmpty());
  }
}

TEST(LanguageTypeTest, CodesRoundTripAndOnlySevenAreSupported) {
  const char* codes[] = {"zh", "en", "ja", "it", "fr", "de", "es", "ko", "ru"};
  // The enum values 0 to 8 map one-to-one onto the codes in this order, both ways.
  for (int i = 0; i < 9; ++i) {
    const auto language = static_cast<LanguageType>(i);
    EXPECT_EQ(languageCode(language), QLatin1String(codes[i]));
    EXPECT_EQ(languageTypeFromCode(QLatin1String(codes[i])), language);
  }
  // An unknown code yields no language rather than a default.
  EXPECT_FALSE(languageTypeFromCode(QStringLiteral("pt")).has_value());
  EXPECT_EQ(defaultSupportLanguages(), kSupported);
}

TEST_F(TranslationsTest, TablesFollowSupportedOrderAndHoldEveryRegisteredKey) {
  startWith(AppLocale{QStringLiteral("en"), {}});
  const auto& tables = service().keys();
  // keys() returns (code, table) pairs, one per supported language.
  ASSERT_EQ(tables.size(), 7u);
  for (int i = 0; i < kSupported.size(); ++i) {
    const auto& [code, table] = tables[static_cast<std::size_t>(i)];
    EXPECT_EQ(code, languageCode(kSupported[i]));
    // Every table holds the one test key plus every toast key, and none of its texts is empty.
    EXPECT_EQ(table.size(), 1 + kAppToastIntlCount) << code.toStdString();
    EXPECT_EQ(table.value(QStringLiteral("TestIntl.greeting")), QStringLiteral("hello-") + code);
    for (const QString& text : table) EXPECT_FALSE(text.isEmpty()) << code.toStdString();
  }
}

TEST_F(TranslationsTest, LookupFallsBackFromLanguageCountryToLanguageToEnglishToKey) {
  struct Case {
    AppLocale locale;
    const char* key;
    const char* expected;
  };
  // Lookup tries language and country, then language, then English, and then returns the key
  // itself.
  const Case cases[] = {
      {{"es", "MX"}, "TestIntl.greeting", "hello-es"},  // no es_MX table: the es table
      {{"zh", "TW"}, "TestIntl.greeting", "hello-zh"},  // Traditional Chinese: Simplified texts
      {{"de", "AT"}, "TestIntl.greeting", "hello-de"},
      {{"ja", ""}, "TestIntl.greeting", "hello-ja"},
      {{"ko", "KR"}, "TestIntl.greeting", "hello-en"},  // no ko table: English
      {{"C", ""}, "TestIntl.greeting", "hello-en"},
      {{"fr", "FR"}, "AppToastIntl.sure", "OK"},
      {{"zh", "CN"}, "AppToastIntl.error", "失败"},
      {{"fr", "FR"}, "TestIntl.missing", "TestIntl.missing"},  // nowhere: the key itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale.name().toStdString());
    startWith(c.locale);
    EXPECT_EQ(service().translate(QString::fromUtf8(c.key)), QString::fromUtf8(c.expected));
  }
}

TEST_F(TranslationsTest, KeyAskedBeforeAnyLocaleIsTheKeyItself) {
  // Before any start, translate returns the key unchanged.
  EXPECT_FALSE(service().hasLocale());
  EXPECT_EQ(tr(AppToastIntl::sure), QStringLiteral("AppToastIntl.sure"));
  EXPECT_EQ(service().translate(QStringLiteral("TestIntl.greeting")),
            QStringLiteral("TestIntl.greeting"));
  startWith(AppLocale{QStringLiteral("de"), {}});
  EXPECT_EQ(tr(AppToastIntl::sure), QStringLiteral("OK"));
  EXPECT_EQ(tr(AppToastIntl::modify), QStringLiteral("Ändern"));
  // clear drops the locale, so lookups go back to returning the key.
  service().clear();
  EXPECT_EQ(tr(AppToastIntl::modify), QStringLiteral("AppToastIntl.modify"));
}

TEST(StartupLocaleTest, StoredLanguageWinsElseSystemLocaleUnchanged) {
  struct Case {
    std::optional<QString> stored;
    QLocale system;
    AppLocale expected;
  };
  const QLocale mexico(QLocale::Spanish, QLocale::Mexico);
  const QLocale korea(QLocale::Korean, QLocale::SouthKorea);
  const QLocale us(QLocale::English, QLocale::UnitedStates);
  // A stored code wins only when it is an exact lower-case supported code; any other stored code
  // gives English with no country. With nothing stored, or an empty text, the system language and
  // country pass through unchanged, even an unsupported one such as ko_KR.
  const Case cases[] = {
      {std::nullopt, mexico, {"es", "MX"}},
      {std::nullopt, korea, {"ko", "KR"}},
      {QString(), us, {"en", "US"}},  // an empty stored text counts as none
      {QStringLiteral("ja"), us, {"ja", ""}},
      {QStringLiteral("zh"), mexico, {"zh", ""}},
      {QStringLiteral("de"), us, {"de", ""}},
      {QStringLiteral("it"), us, {"it", ""}},
      {QStringLiteral("fr"), us, {"fr", ""}},
      {QStringLiteral("es"), us, {"es", ""}},
      {QStringLiteral("ko"), mexico, {"en", ""}},
      {QStringLiteral("ru"), mexico, {"en", ""}},
      {QStringLiteral("en"), mexico, {"en", ""}},
      {QStringLiteral("JA"), mexico, {"en", ""}},
      {QStringLiteral("zh_CN"), mexico, {"en", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.value_or(QStringLiteral("<none>")).toStdString());
    EXPECT_EQ(startupLocale(c.stored, c.system), c.expected);
  }
}

TEST_F(TranslationsTest, StartsInTheStartupLanguage) {
  struct Case {
    std::optional<QString> stored;
    QLocale system;
    const char* expected;
  };
  const Case cases[] = {
      {QStringLiteral("ja"), QLocale(QLocale::English, QLocale::UnitedStates), "確認します"},
      {QStringLiteral("ko"), QLocale(QLocale::Korean, QLocale::SouthKorea), "Confirm"},
      {std::nullopt, QLocale(QLocale::Spanish, QLocale::Mexico), "Confirmar"},
      {std::nullopt, QLocale(QLocale::Korean, QLocale::SouthKorea), "Confirm"},
  };
  for (const Case& c : cases) {
    service().start(defaultSupportLanguages(), [&c] { return startupLocale(c.stored, c.system); });
    EXPECT_EQ(tr(AppToastIntl::confirm), QString::fromUtf8(c.expected));
  }
}

TEST_F(TranslationsTest, SystemLocaleChangeSwitchesTextsAfterQueuedEventsWithoutStoredLanguage) {
  QLocale system(QLocale::English, QLocale::UnitedStates);
  // The locale function reads `system` by reference, so a later assignment changes what the
  // service sees on its next refresh.
  service().start(defaultSupportLanguages(), [&system] { return startupLocale({}, system); });
  QSignalSpy changed(&service(), &TranslationsService::languageChanged);
  EXPECT_EQ(tr(AppToastIntl::cancel), QStringLiteral("Cancel"));

  system = QLocale(QLocale::German, QLocale::Germany);
  // A burst of notifications is one refresh; the same event on another object is not a
  // system change.
  QObject other;
  QEvent otherEvent(QEvent::LocaleChange);
  // Sent to an object other than the application, so it does not count as a system change.
  QCoreApplication::sendEvent(&other, &otherEvent);
  for (int i = 0; i < 3; ++i) {
    QEvent event(QEvent::LocaleChange);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &event);
  }
  // Three change events sent to the application are gathered into one refresh, which runs only
  // once queued events are processed.
  EXPECT_EQ(tr(AppToastIntl::cancel), QStringLiteral("Cancel"));  // not before the next frame
  QCoreApplication::processEvents();
  EXPECT_EQ(tr(AppToastIntl::cancel), QStringLiteral("Abbrechen"));
  EXPECT_EQ(service().locale(), (AppLocale{"de", "DE"}));
  // A single languageChanged signal for the whole burst.
  EXPECT_EQ(changed.count(), 1);
}

TEST_F(TranslationsTest, SystemLocaleChangeKeepsStoredLanguage) {
  QLocale system(QLocale::English, QLocale::UnitedStates);
  const std::optional<QString> stored = QStringLiteral("fr");
  service().start(defaultSupportLanguages(),
                  [&system, &stored] { return startupLocale(stored, system); });
  QSignalSpy changed(&service(), &TranslationsService::languageChanged);

  system = QLocale(QLocale::German, QLocale::Germany);
  QEvent event(QEvent::LocaleChange);
  QCoreApplication::sendEvent(QCoreApplication::instance(), &event);
  // The stored "fr" still wins after the system moves to German, so the locale stays the same.
  QCoreApplication::processEvents();
  EXPECT_EQ(tr(AppToastIntl::cancel), QStringLiteral("Annuler"));
  EXPECT_EQ(changed.count(), 0);  // same locale: nothing for screens to re-read
}

}  // namespace
}  // namespace orvex
