#include "ui/widgets/text_formatters.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace lumora::ui {
namespace {

const std::vector<InputFormatter> kDisplayCode = {formatters::upperCase(), formatters::mask("###-###-###-##")};

// One edit as a text field makes it: `inserted` replaces [from, to) and the caret
// ends after the inserted text; the formatters then see the old and new values.
TextEditValue edit(const std::vector<InputFormatter>& chain, const TextEditValue& old, qsizetype from, qsizetype to,
                   const QString& inserted) {
  QString text = old.text;
  text.replace(from, to - from, inserted);
  return applyFormatters(chain, old, TextEditValue{text, static_cast<int>(from + inserted.size())});
}

TextEditValue typeAtCaret(const std::vector<InputFormatter>& chain, TextEditValue value, const QString& keys) {
  for (QChar key : keys) value = edit(chain, value, value.caret, value.caret, QString(key));
  return value;
}

struct MaskCase {
  const char* name;
  TextEditValue before;
  int from, to;
  const char* inserted;
  TextEditValue after;
};

void PrintTo(const MaskCase& c, std::ostream* out) { *out << c.name; }

class DisplayCodeMaskTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(DisplayCodeMaskTest, FormatsTheEdit) {
  const MaskCase& c = GetParam();
  EXPECT_EQ(edit(kDisplayCode, c.before, c.from, c.to, QString::fromUtf8(c.inserted)), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Edits, DisplayCodeMaskTest,
    ::testing::Values(
        MaskCase{"PasteThirteenLetters", {"", 0}, 0, 0, "abcdefghijklm", {"ABC-DEF-GHI-JK", 14}},
        MaskCase{"PasteWithDashesInOddPlaces", {"", 0}, 0, 0, "7e-x4pq2ma-9k", {"7EX-4PQ-2MA-9K", 14}},
        MaskCase{"FourthCharacterAddsADash", {"ABC", 3}, 3, 3, "d", {"ABC-D", 5}},
        MaskCase{"SeventhCharacterAddsADash", {"ABC-DEF", 7}, 7, 7, "g", {"ABC-DEF-G", 9}},
        // The tenth character brings the third dash; the caret goes after the character.
        MaskCase{"TenthCharacterAddsADash", {"ABC-DEF-GHI", 11}, 11, 11, "j", {"ABC-DEF-GHI-J", 13}},
        MaskCase{"TwelfthCharacterIsDropped", {"ABC-DEF-GHI-JK", 14}, 14, 14, "l", {"ABC-DEF-GHI-JK", 14}},
        MaskCase{"TypedDashWithNothingAfterIt", {"ABC", 3}, 3, 3, "-", {"ABC", 3}},
        MaskCase{"TypedDashInsideAGroup", {"AB", 2}, 2, 2, "-", {"AB", 2}},
        MaskCase{"TypedDashAfterADash", {"ABC-D", 5}, 5, 5, "-", {"ABC-D", 5}},
        MaskCase{"BackspaceOfTheLastCharacterDropsTheDash", {"ABC-D", 5}, 4, 5, "", {"ABC", 3}},
        // Deletions keep the caret where the edit left it.
        MaskCase{"DeletionInTheMiddle", {"ABC-DEF", 2}, 1, 2, "", {"ACD-EF", 1}},
        MaskCase{"BackspaceOverADash", {"ABC-D", 4}, 3, 4, "", {"ABC-D", 3}},
        // An insertion moves the caret by the dashes it added.
        MaskCase{"InsertionInTheMiddle", {"ABC-DEF", 2}, 2, 2, "x", {"ABX-CDE-F", 4}},
        MaskCase{"InsertionIntoAFullCodeDropsTheLast", {"ABC-DEF-GHI-JK", 1}, 1, 1, "x", {"AXB-CDE-FGH-IJ", 2}},
        MaskCase{"ReplacingEverything", {"ABC-DEF", 7}, 0, 7, "z", {"Z", 1}},
        // Characters the check refuses still go through the mask.
        MaskCase{"SpaceAfterAGroup", {"ABC", 3}, 3, 3, " ", {"ABC- ", 5}},
        MaskCase{"LowerCaseUmlaut", {"AB", 2}, 2, 2, "ä", {"ABÄ", 3}}),
    [](const ::testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

TEST(DisplayCodeMask, TypingOneByOneKeepsTheCaretAtTheEnd) {
  TextEditValue value;
  const QString keys = QStringLiteral("abcdefghijkl");
  const QStringList shown = {
      "A",         "AB",         "ABC",         "ABC-D",         "ABC-DE",         "ABC-DEF",
      "ABC-DEF-G", "ABC-DEF-GH", "ABC-DEF-GHI", "ABC-DEF-GHI-J", "ABC-DEF-GHI-JK", "ABC-DEF-GHI-JK"};
  for (qsizetype i = 0; i < keys.size(); ++i) {
    value = typeAtCaret(kDisplayCode, value, keys.mid(i, 1));
    EXPECT_EQ(value.text, shown[i]);
    EXPECT_EQ(value.caret, value.text.size()) << "after " << i + 1 << " keys";
  }
  EXPECT_EQ(typeAtCaret(kDisplayCode, {}, QStringLiteral("abcd")).text, "ABC-D");
}

TEST(UpperCase, KeepsTheCaret) { EXPECT_EQ(formatters::upperCase()({"", 0}, {"abc", 1}), (TextEditValue{"ABC", 1})); }

TEST(MaxLength, CutsLongEditsAndRefusesEditsOfAFullField) {
  const auto limit = formatters::maxLength(4);
  EXPECT_EQ(limit({"", 0}, {"12345", 5}), (TextEditValue{"1234", 4}));
  EXPECT_EQ(limit({"1234", 2}, {"12534", 3}), (TextEditValue{"1234", 2}));
  EXPECT_EQ(limit({"12", 2}, {"12345", 5}), (TextEditValue{"1234", 4}));
  EXPECT_EQ(limit({"123", 3}, {"1234", 4}), (TextEditValue{"1234", 4}));
}

}  // namespace
}  // namespace lumora::ui
