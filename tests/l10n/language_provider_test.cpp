/*
 * Checks how the interface language is chosen and remembered. The provider takes the name stored
 * under "app_language" if there is one and otherwise derives a language from the system locale,
 * without storing that result. The name is then mapped to a locale that S::load can use, or to
 * none if the name is not in the table. Tests imitate separate program runs by opening the same
 * preferences file again, which shows only what was flushed.
 */
#include "l10n/pref_language_provider.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

#include "core/preferences.h"
#include "l10n/catalogue.h"

namespace lumora::l10n {
namespace {

using namespace Qt::StringLiterals;

class LanguageTest : public ::testing::Test {
 protected:
  // Each call opens the file afresh, so a second store sees what has reached the disk and not what
  // another store holds in memory.
  std::unique_ptr<core::Preferences> prefs() { return core::Preferences::openFile(dir.filePath("prefs.conf")); }
  // What an earlier run of the program left under "app_language".
  void storedByEarlierRun(const QString& language) {
    auto store = prefs();
    store->setString("app_language", language);
    store->flush();
  }
  QTemporaryDir dir;
};

TEST_F(LanguageTest, DefaultFollowsTheSystemLocaleLanguage) {
  // Only the underscore form is split: "de_DE" gives Deutsch, while "de-DE" is not recognised and
  // gives English. Both Chinese regions lead to the traditional script.
  struct {
    const char* system;
    QString language;
  } cases[] = {
      {"de_DE", "Deutsch"}, {"ru_RU", u"Pусский"_s}, {"zh_TW", u"繁體中文"_s}, {"zh_CN", u"繁體中文"_s},
      {"fr_FR", "English"}, {"en_US", "English"},    {"en-US", "English"},     {"de-DE", "English"},
      {"C", "English"},     {"", "English"},         {"de", "Deutsch"},
  };
  for (const auto& c : cases) EXPECT_EQ(PrefLanguageProvider::defaultLanguage(c.system), c.language) << c.system;
}

TEST_F(LanguageTest, RussianNameStartsWithLatinP) {
  // The first letter is U+0050, not the Cyrillic U+0420 that looks the same. Names are stored and
  // compared as text, so retyping it in Cyrillic would make a different name.
  const QString name = PrefLanguageProvider::languages()[2].first;
  EXPECT_EQ(name.at(0).unicode(), 0x0050);
  EXPECT_EQ(name.mid(1), u"усский"_s);
}

TEST_F(LanguageTest, NoStoredChoiceUsesTheSystemLanguageAndWritesNothing) {
  auto store = prefs();
  PrefLanguageProvider provider(*store, "ru_RU");
  EXPECT_EQ(provider.language(), u"Pусский"_s);
  ASSERT_TRUE(provider.locale().has_value());
  EXPECT_EQ(provider.locale()->languageCode, "ru");
  EXPECT_EQ(S::load(*provider.locale()).main_language(), u"Язык"_s);
  store->flush();
  // Read through a new store after the flush, to show that merely asking for the language saved
  // nothing.
  EXPECT_EQ(prefs()->string("app_language"), "");

  PrefLanguageProvider french(*store, "fr_FR");
  EXPECT_EQ(S::load(*french.locale()).main_language(), "Language");
}

TEST_F(LanguageTest, StoredChoiceWinsOverTheSystemLocale) {
  storedByEarlierRun("Deutsch");
  auto store = prefs();
  PrefLanguageProvider provider(*store, "ru_RU");
  EXPECT_EQ(provider.language(), "Deutsch");
  EXPECT_EQ(S::load(*provider.locale()).main_setting(), "Einstellungen");
}

TEST_F(LanguageTest, SetLanguageNotifiesAndPersistsTheName) {
  auto store = prefs();
  PrefLanguageProvider provider(*store, "en_US");
  QSignalSpy changed(&provider, &PrefLanguageProvider::changed);
  provider.setLanguage(u"繁體中文"_s);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(provider.locale(), (LocaleId{"zh", "Hant", "TW"}));
  provider.setLanguage("English");
  EXPECT_EQ(changed.count(), 2);
  store->flush();
  EXPECT_EQ(prefs()->string("app_language"), "English");  // the later choice replaces the earlier one
}

TEST_F(LanguageTest, StoredTextOutsideTheTableHasNoLocale) {
  storedByEarlierRun("Klingon");
  auto store = prefs();
  // The German system locale is not used as a substitute: stored text wins even when unknown. The
  // locale is then empty, so callers must check it before dereferencing.
  PrefLanguageProvider provider(*store, "de_DE");
  EXPECT_EQ(provider.language(), "Klingon");
  EXPECT_FALSE(provider.locale().has_value());
}

}  // namespace
}  // namespace lumora::l10n
