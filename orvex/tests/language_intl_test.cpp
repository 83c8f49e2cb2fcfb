/*
 * Tests the LanguageIntl translation tables in two ways: directly through text() for each of the
 * seven supported languages, and through the TranslationsService singleton, which tr() reads for
 * the current locale. The lookup fixture creates one QCoreApplication and registers the tables
 * before each test. It clears the singleton afterwards so registered tables do not carry over into
 * later tests.
 */
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <map>

#include "app_core/app_toast_intl.h"
#include "intl/language_intl.h"

namespace orvex {
namespace {

using L = LanguageType;

const QList<LanguageType> kSupported = {L::zh, L::en, L::ja, L::de, L::it, L::fr, L::es};

// The placeholders of a text ("%1", "%2"...), in order of their numbers.
QStringList placeholdersOf(const QString& text) {
  // Static, so the pattern is compiled once and reused across every call.
  static const QRegularExpression placeholder(QStringLiteral("%\\d+"));
  QStringList found;
  for (auto it = placeholder.globalMatch(text); it.hasNext();) found << it.next().captured();
  // Sorting lets a translation reorder its placeholders: "%2 of %1" and "%1 of %2" both yield
  // ["%1", "%2"], while a dropped or extra placeholder still makes the lists differ.
  found.sort();
  return found;
}

// Words that a language writes as English does (the product's name and
// cognates, each checked by a person): no fallback to English.
bool writtenAsInEnglish(LanguageIntl key, LanguageType language) {
  // Maps a key to the languages whose text is allowed to equal the English text.
  static const std::map<LanguageIntl, QList<LanguageType>> alike = {
      {LanguageIntl::appName, {L::zh, L::ja, L::de, L::fr, L::it, L::es}},
      {LanguageIntl::album, {L::de, L::fr, L::it}},
      {LanguageIntl::countPhotos, {L::fr}},
      {LanguageIntl::countVideos, {L::es}},
      {LanguageIntl::zoom, {L::de, L::fr, L::it, L::es}},
      {LanguageIntl::pause, {L::de, L::fr}},
      {LanguageIntl::recordQualityStandard, {L::de, L::fr, L::it}},
  };
  const auto found = alike.find(key);
  // A key missing from the map returns false, so for that key every non-English text must differ
  // from English.
  return found != alike.end() && found->second.contains(language);
}

TEST(LanguageIntlTest, EveryKeyIsTranslatedIntoEverySupportedLanguageWithItsPlaceholders) {
  const IntlKeySet set = languageIntlKeySet();
  // Asserted first, because the loop below indexes the set by every enum value up to
  // kLanguageIntlCount.
  ASSERT_EQ(set.valueNames.size(), kLanguageIntlCount);
  for (int i = 0; i < kLanguageIntlCount; ++i) {
    // The cast assumes the enum values run from 0 to kLanguageIntlCount - 1 without gaps.
    const auto key = static_cast<LanguageIntl>(i);
    SCOPED_TRACE(textKey(key).toStdString());
    EXPECT_EQ(set.textKey(i), textKey(key));
    EXPECT_TRUE(textKey(key).startsWith(QStringLiteral("LanguageIntl.")));
    const QString english = text(key, L::en);
    ASSERT_FALSE(english.isEmpty());
    for (LanguageType language : kSupported) {
      SCOPED_TRACE(languageCode(language).toStdString());
      const QString translated = text(key, language);
      EXPECT_FALSE(translated.trimmed().isEmpty());
      EXPECT_EQ(placeholdersOf(translated), placeholdersOf(english)) << translated.toStdString();
      // English is skipped because it is compared with itself.
      if (language != L::en && !writtenAsInEnglish(key, language)) {
        EXPECT_NE(translated, english) << "falls back to English";
      }
    }
    // A language the app does not offer has no table of its own.
    EXPECT_TRUE(text(key, L::ko).isEmpty());
    EXPECT_TRUE(text(key, L::ru).isEmpty());
  }
}

TEST(LanguageIntlTest, CopyrightIsARightsLineNamingTheProductInEachLanguage) {
  QSet<QString> seen;
  for (LanguageType language : kSupported) {
    const QString line = text(LanguageIntl::copyright, language);
    EXPECT_TRUE(line.startsWith(QStringLiteral("© "))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("Pivora"))) << line.toStdString();
    seen.insert(line);
  }
  // Seven distinct lines are required, so a copied line shrinks the set below kSupported.size().
  EXPECT_EQ(seen.size(), kSupported.size());  // translated, not one line copied
}

class LanguageIntlLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only builds an application when none exists; the statics keep it alive for every later test.
    if (QCoreApplication::instance() == nullptr) {
      static int argc = 1;
      static char name[] = "orvex_tests";
      static char* argv[] = {name, nullptr};
      static auto* app = new QCoreApplication(argc, argv);
      (void)app;
    }
    // Runs before each test, because TearDown empties the service.
    registerLanguageIntl();
  }
  void TearDown() override { TranslationsService::instance().clear(); }
};

TEST_F(LanguageIntlLookupTest, RegisteredTablesAnswerTrForTheCurrentLocale) {
  struct Case {
    AppLocale locale;
    LanguageIntl key;
    const char* expected;
  };
  // A region is ignored when matching: es-MX, zh-TW and de-AT use the es, zh and de tables.
  // Korean, which has no table, gets the English text.
  const Case cases[] = {
      {{"es", "MX"}, LanguageIntl::fail, "Fallo"},
      {{"zh", "TW"}, LanguageIntl::album, "相册"},
      {{"ja", ""}, LanguageIntl::cancel, "キャンセル"},
      {{"ko", "KR"}, LanguageIntl::noDevice, "No device"},
      {{"de", "AT"}, LanguageIntl::countPhotos, " Foto(s)"},
  };
  auto& service = TranslationsService::instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale.name().toStdString());
    // Restarting the service makes it read the locale this case supplies.
    service.start(defaultSupportLanguages(), [&c] { return c.locale; });
    EXPECT_EQ(tr(c.key), QString::fromUtf8(c.expected));
  }
  // Both enumerations have a "cancel"; their text keys keep them apart.
  for (const auto& [code, table] : service.keys()) {
    // Each registered table must hold the text keys of both enumerations.
    for (int i = 0; i < kLanguageIntlCount; ++i) {
      EXPECT_TRUE(table.contains(textKey(static_cast<LanguageIntl>(i)))) << code.toStdString();
    }
    for (int i = 0; i < kAppToastIntlCount; ++i) {
      EXPECT_TRUE(table.contains(textKey(static_cast<AppToastIntl>(i)))) << code.toStdString();
    }
  }
  service.start(defaultSupportLanguages(), [] { return AppLocale{"ja", ""}; });
  EXPECT_EQ(tr(LanguageIntl::cancel), QStringLiteral("キャンセル"));
  // Same locale and same enum name as the line above, yet a different text, because each key comes
  // from its own enumeration.
  EXPECT_EQ(tr(AppToastIntl::cancel), QStringLiteral("取り消します"));
}

}  // namespace
}  // namespace orvex
