/*
 * Checks the translated texts against a table of expected entries, through both the loaded
 * language and the raw message tables. S::load switches the program-wide current language and
 * returns its accessor object; a key the language lacks must show the English text. The raw tables
 * are examined separately, to prove that such a gap really is a gap and not a copied English
 * string. Further tests cover numbers placed in a sentence, locale names and unsupported
 * languages. Because the current language is shared, the fixture loads English again after each
 * test.
 */
#include "l10n/catalogue.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "l10n/message_tables.h"

namespace lumora::l10n {
namespace {

using namespace Qt::StringLiterals;

// One key with its text in each language. A null QString means that the language has no entry of
// its own, which is different from an entry with an empty text.
struct Entry {
  const char* key;
  QString en, de, ru, zh;
};

// Built on the first call and shared afterwards; the rows are the content of the included file.
const std::vector<Entry>& expectedCatalogue() {
  static const std::vector<Entry> entries{
#include "expected_catalogue.inc"
  };
  return entries;
}

const LocaleId kEnglish{"en", {}, {}};
const LocaleId kGerman{"de", {}, {}};
const LocaleId kRussian{"ru", {}, {}};
const LocaleId kChinese{"zh", "Hant", "TW"};

class CatalogueTest : public ::testing::Test {
 protected:
  void TearDown() override { S::load(kEnglish); }
};

TEST_F(CatalogueTest, EveryKeyShowsItsTextOrTheEnglishOneInEachLanguage) {
  int germanEntries = 0, russianEntries = 0;
  // Each locale is paired with a pointer to the Entry member holding its texts, so one loop body
  // serves all four columns.
  for (const auto& [locale, pick] : std::vector<std::pair<LocaleId, QString Entry::*>>{
           {kEnglish, &Entry::en}, {kGerman, &Entry::de}, {kRussian, &Entry::ru}, {kChinese, &Entry::zh}}) {
    const S& s = S::load(locale);
    for (const Entry& e : expectedCatalogue()) {
      const QString& own = e.*pick;
      // The fallback in numbers of steps: a null column means the English text is expected,
      // otherwise the language's own.
      const QString expected = own.isNull() ? e.en : own;
      EXPECT_EQ(s.text(QString::fromLatin1(e.key)), expected) << locale.name().toStdString() << " " << e.key;
      if (pick == &Entry::de && !own.isNull()) ++germanEntries;
      if (pick == &Entry::ru && !own.isNull()) ++russianEntries;
    }
  }
  // German and Russian lack the same entries, which fall back to English.
  for (const Entry& e : expectedCatalogue()) EXPECT_EQ(e.de.isNull(), e.ru.isNull()) << e.key;
}

TEST_F(CatalogueTest, TablesHoldExactlyTheirOwnEntries) {
  // A table must not carry an English copy for a key it lacks: the fallback is the accessor's default.
  for (const auto& [name, pick] : std::vector<std::pair<QString, QString Entry::*>>{
           {"de", &Entry::de}, {"ru", &Entry::ru}, {"zh", &Entry::zh}, {"en", &Entry::en}}) {
    // Works on the raw table without S, so the English fallback cannot hide a missing entry: a key
    // must be found exactly when its column is not null.
    ASSERT_TRUE(MessageTables::instance().initializeMessages(name));
    const QTranslator* table = MessageTables::instance().tableFor(name);
    ASSERT_NE(table, nullptr);
    for (const Entry& e : expectedCatalogue())
      EXPECT_EQ(MessageTables::message(*table, QString::fromLatin1(e.key)).has_value(), !(e.*pick).isNull())
          << name.toStdString() << " " << e.key;
    EXPECT_TRUE(MessageTables::message(*table, "present_wait").has_value());
  }
}

TEST_F(CatalogueTest, AccessorsCarryTheKeyAndEnglishDefault) {
  const S& en = S::load(kEnglish);
  EXPECT_EQ(en.main_display_code(), "Display code");
  EXPECT_EQ(en.present_select_screen_share_audio(), "Share screen audio");
  const S& de = S::load(kGerman);
  EXPECT_EQ(de.present_role_receive(), "Receive screen");
  // Differs from the English "Display code" by its capital C, which shows that the German entry
  // was used and not the fallback.
  EXPECT_EQ(de.main_display_code(), "Display Code");
  EXPECT_EQ(de.moderator(), "Moderator");
  EXPECT_EQ(S::load(kRussian).remote_screen_wait(), "Sharing is in processing, please wait.");
  EXPECT_EQ(S::load(kChinese).main_touch_back(), u"觸控反饋"_s);
}

TEST_F(CatalogueTest, PresentWaitPutsTheNumberInside) {
  struct {
    LocaleId locale;
    QString text;
  } cases[] = {
      {kEnglish, "Please select a screen to share within 30 seconds..."},
      {kGerman, u"Bitte wählen Sie einen Bildschirm aus, um ihn innerhalb von 7 Sekunden zu teilen..."_s},
      {kRussian, u"Выберите экран для передачи через 0 сек..."_s},
      {kChinese, u"請在12秒內選擇要分享的螢幕"_s},
  };
  // Matched to cases by index: German gets 7 and must read "von 7 Sekunden". Zero is included as
  // an ordinary number. The loop bound of 4 has to follow both arrays if a language is added.
  const int numbers[] = {30, 7, 0, 12};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(S::load(cases[i].locale).present_wait(numbers[i]), cases[i].text) << cases[i].locale.name().toStdString();
}

TEST_F(CatalogueTest, LoadCanonicalisesTheLocaleName) {
  // A region does not need a table of its own: the name becomes de_AT while the texts are the
  // German ones.
  S::load({"de", {}, "AT"});
  EXPECT_EQ(S::currentLocaleName(), "de_AT");
  EXPECT_EQ(S::current().main_language(), "Sprache");

  S::load(kChinese);
  EXPECT_EQ(S::currentLocaleName(), "zh_Hant_TW");
  EXPECT_EQ(S::current().main_setting(), u"設定"_s);

  S::load({"de", {}, {}});
  EXPECT_EQ(S::currentLocaleName(), "de");
}

TEST_F(CatalogueTest, UnsupportedLocaleShowsEnglish) {
  EXPECT_FALSE(S::isSupported({"fr", {}, {}}));
  EXPECT_TRUE(S::isSupported({"zh", "Hans", "CN"}));
  EXPECT_TRUE(S::isSupported({"de", {}, "CH"}));
  // German is loaded first so that a leftover would be noticed: main_language would still read
  // "Sprache" instead of "Language" after the switch to French.
  S::load(kGerman);
  S::load({"fr", {}, "FR"});
  EXPECT_EQ(S::currentLocaleName(), "fr_FR");
  EXPECT_FALSE(MessageTables::instance().initializeMessages("fr_FR"));
  EXPECT_EQ(S::current().main_language(), "Language");
  EXPECT_EQ(S::current().text("main_language_name"), "English");
}

TEST_F(CatalogueTest, ProductNameReadsLumoraWherePresent) {
  for (const LocaleId& locale : {kEnglish, kGerman, kRussian, kChinese}) {
    const S& s = S::load(locale);
    // The product is named as "Lumora" or not at all (the Chinese busy message names no product).
    const QRegularExpression latinWord("[A-Za-z]{3,}");
    for (const QString& text : {s.main_connect_rate_limited(), s.toast_enable_remote_screen()})
      EXPECT_TRUE(text.contains("Lumora") || !text.contains(latinWord)) << text.toStdString();
    EXPECT_TRUE(s.toast_enable_remote_screen().contains("Lumora"));
  }
}

struct CanonicalCase {
  const char* in;
  const char* out;
};

TEST(CanonicalizedLocale, FollowsTheNamingRules) {
  // A hyphen becomes an underscore and a short region is put in capitals, so "de-at" gives
  // "de_AT". Longer second parts keep their case, as "zh_hant" shows, and names without a
  // separator pass unchanged, apart from "C".
  const CanonicalCase cases[] = {
      {"C", "en_ISO"},
      {"en", "en"},
      {"de-at", "de_AT"},
      {"de_AT", "de_AT"},
      {"zh_Hant_TW", "zh_Hant_TW"},
      {"en-us", "en_US"},
      {"abcd", "abcd"},
      {"english", "english"},
      {"sr-Latn", "sr_Latn"},
      {"es-419", "es_419"},
      {"zh_hant", "zh_hant"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(canonicalizedLocale(c.in), c.out) << c.in;
  EXPECT_EQ(languagePart("DE_at"), "de");
  EXPECT_EQ(languagePart("zh-Hant-TW"), "zh");
}

}  // namespace
}  // namespace lumora::l10n
