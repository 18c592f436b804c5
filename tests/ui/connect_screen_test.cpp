/*
 * Drives the connect screen in a shown page with mouse and keyboard input and checks masking,
 * validation, the code history, connecting and the error lines. The fixture owns a harness with
 * the page, the controller and the demo state, and its accessors look the current screen up on
 * each call because the page can replace it, for example after a connect error. Tests enter text
 * through typeInto and open the list through openHistory, after saving the codes it should show.
 * Effects that arrive through the event loop are awaited with waitUntil, while a fixed spinFor
 * gives unwanted effects time to appear.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "connect_harness.h"
#include "l10n/catalogue.h"
#include "support/event_loop.h"
#include "ui/connect/history_overlay.h"
#include "ui/connect/present_idle.h"
#include "ui/widgets/custom_text_form_field.h"

namespace lumora::ui {
namespace {

using namespace std::chrono_literals;
using lumora::test::spinFor;
using lumora::test::waitUntil;

// gtest creates a new fixture for each test, so each starts with its own harness. The field and
// button accessors use screen() without a null check; where the page may be between screens, a
// test has to wait for screen() first.
class ConnectScreen : public ::testing::Test {
 protected:
  // Activating the window matters because many tests depend on keyboard focus. A failed ASSERT in
  // SetUp makes gtest leave out the test body, so the bodies can rely on a screen being there.
  void SetUp() override {
    h.page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(h.page.get()));
    h.page->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return screen() != nullptr; }));
  }

  // The cast gives null when the page shows a different kind of screen. Call this again after
  // anything that may replace the screen instead of keeping the pointer.
  PresentIdle* screen() const { return qobject_cast<PresentIdle*>(h.page->screen()); }
  CustomTextFormField* code() const { return screen()->fields()->displayCodeField(); }
  CustomTextFormField* password() const { return screen()->fields()->passwordField(); }
  PresentIdleButton* next() const { return screen()->nextButton(); }

  // A null point stands for the centre of the widget. QPoint(0, 0) is null as well, so the top
  // left corner cannot be clicked through this helper.
  static void click(QWidget* widget, QPoint at = {}) {
    QTest::mouseClick(widget, Qt::LeftButton, {}, at.isNull() ? widget->rect().center() : at);
  }
  // Clicks into the field and adds the keys after the text already there; it does not clear the
  // field. With empty keys it just gives the field the focus and puts the caret at the end, which
  // tests use ahead of a Backspace.
  void typeInto(CustomTextFormField* field, const QString& keys) {
    click(field->lineEdit());
    // Entering the field selects its text a moment later; type after that, at the end.
    QCoreApplication::processEvents();
    // Moving the caret without marking also drops the selection. With the selection left in place
    // the first key would replace the whole text.
    field->lineEdit()->end(false);
    QTest::keyClicks(field->lineEdit(), keys);
  }
  // The order of saving counts: the last code saved is the most recent and comes first in the
  // list, while load() returns the codes oldest first.
  void saveHistory(const QStringList& codes) {
    for (const QString& c : codes) core::DataDisplayCode::instance().save(c);
  }
  HistoryOverlay* overlay() const {
    for (auto* o : h.page->findChildren<HistoryOverlay*>())
      if (o->isVisible()) return o;
    return nullptr;
  }
  // Counts instead of stopping at the first match, since overlay() alone would not reveal a second
  // list lying over the first.
  int visibleOverlays() const {
    int n = 0;
    for (auto* o : h.page->findChildren<HistoryOverlay*>()) n += o->isVisible() ? 1 : 0;
    return n;
  }
  // Taps the display-code field and waits for the history list.
  HistoryOverlay* openHistory() {
    click(code()->lineEdit());
    // The result of the wait is not checked here. On a timeout the function returns null, so
    // callers assert on the pointer before using it.
    waitUntil([&] { return overlay() != nullptr; }, 2s);
    return overlay();
  }

  test::Harness h;
};

TEST_F(ConnectScreen, StartsEmptyWithDescriptionsAndNextDisabled) {
  EXPECT_EQ(code()->text(), "");
  EXPECT_EQ(password()->text(), "");
  EXPECT_EQ(code()->helperText(), "Please input display code");
  EXPECT_EQ(password()->helperText(), "Please enter one-time password");
  EXPECT_EQ(code()->label(), "Display code");
  EXPECT_EQ(password()->label(), "Password");
  EXPECT_FALSE(next()->isEnabled());
  EXPECT_FALSE(next()->isLoading());
  EXPECT_EQ(next()->size(), QSize(300, 30));
  EXPECT_EQ(screen()->width(), 300);
}

// The mask puts a dash after the third, sixth and ninth character and takes eleven characters. A
// dash appears once a character follows it: "abc-" stays ABC, and the next letter would give
// ABC-D. Clearing the field between cases is needed because typeInto appends.
TEST_F(ConnectScreen, TypedCodesAreUpperCasedAndMasked) {
  struct Case {
    const char* keys;
    const char* shown;
  } cases[] = {
      {"abcd", "ABC-D"},
      {"7ex4pq2ma9k", "7EX-4PQ-2MA-9K"},
      {"7ex4pq2ma9kz", "7EX-4PQ-2MA-9K"},  // a twelfth character is dropped
      {"abc-", "ABC"},                     // a typed dash does not stay
      {"ab-c-d", "ABC-D"},
  };
  for (const Case& c : cases) {
    code()->setText({});
    typeInto(code(), QString::fromLatin1(c.keys));
    EXPECT_EQ(code()->text(), c.shown) << c.keys;
    EXPECT_EQ(code()->lineEdit()->cursorPosition(), code()->text().size()) << c.keys;
    EXPECT_EQ(code()->helperKind(), CustomTextFormField::HelperKind::description) << c.keys;
  }
}

// Typing X at position 2 of ABC-DEF gives ABX-CDE-F. The caret would stand at 3, right before the
// new dash, and moves past it to 4. Backspace there deletes the dash, the mask puts it back, and
// the caret is left at 3. The next Backspace takes the X away and leaves the caret at 2.
TEST_F(ConnectScreen, CaretMovesPastAddedDashesAndStaysOnDeletion) {
  typeInto(code(), "abcdef");
  ASSERT_EQ(code()->text(), "ABC-DEF");
  code()->lineEdit()->setCursorPosition(2);
  QTest::keyClick(code()->lineEdit(), Qt::Key_X);
  EXPECT_EQ(code()->text(), "ABX-CDE-F");
  EXPECT_EQ(code()->lineEdit()->cursorPosition(), 4);
  QTest::keyClick(code()->lineEdit(), Qt::Key_Backspace);  // removes the dash in front of the caret
  EXPECT_EQ(code()->text(), "ABX-CDE-F");
  EXPECT_EQ(code()->lineEdit()->cursorPosition(), 3);
  QTest::keyClick(code()->lineEdit(), Qt::Key_Backspace);
  EXPECT_EQ(code()->text(), "ABC-DEF");
  EXPECT_EQ(code()->lineEdit()->cursorPosition(), 2);
}

// A paste reaches the mask as one edit. Thirteen letters are cut to eleven, and dashes already in
// the right places are not doubled. A space counts as a character: in "7e x" it is the third, so
// the dash comes after it and the result is "7E -X".
TEST_F(ConnectScreen, PastedCodesAreMasked) {
  struct Case {
    const char* pasted;
    const char* shown;
  } cases[] = {{"abcdefghijklm", "ABC-DEF-GHI-JK"}, {"7EX-4PQ-2MA-9K", "7EX-4PQ-2MA-9K"}, {"7e x", "7E -X"}};
  for (const Case& c : cases) {
    code()->setText({});
    click(code()->lineEdit());
    QApplication::clipboard()->setText(QString::fromLatin1(c.pasted));
    QTest::keyClick(code()->lineEdit(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(code()->text(), c.shown) << c.pasted;
    EXPECT_EQ(code()->lineEdit()->cursorPosition(), code()->text().size()) << c.pasted;
  }
}

// Password and code are made valid first, so that Next is enabled and a wrong report caused by the
// space would be visible as a change of its state or of the result.
TEST_F(ConnectScreen, SpaceInTheCodeShowsTheErrorClosesTheHistoryAndDropsTheFocus) {
  typeInto(password(), "1234");
  typeInto(code(), "ab");
  ASSERT_TRUE(next()->isEnabled());
  ASSERT_NE(openHistory(), nullptr);
  QTest::keyClick(code()->lineEdit(), Qt::Key_Space);
  EXPECT_EQ(code()->helperText(), "Display code can only contain letters and numbers.");
  EXPECT_EQ(code()->helperKind(), CustomTextFormField::HelperKind::error);
  EXPECT_FALSE(screen()->fields()->historyOpen());
  EXPECT_TRUE(waitUntil([&] { return overlay() == nullptr; }));
  EXPECT_FALSE(code()->fieldHasFocus());
  // Nothing was reported: Next keeps its state and the last result.
  EXPECT_TRUE(next()->isEnabled());
  EXPECT_EQ(screen()->fieldResult().displayCode, "AB");

  // Correcting the code brings the description back.
  typeInto(code(), "");
  // Removes the offending space, which had stayed in the field, so AB remains and is valid again.
  QTest::keyClick(code()->lineEdit(), Qt::Key_Backspace);
  EXPECT_EQ(code()->text(), "AB");
  EXPECT_EQ(code()->helperText(), "Please input display code");
}

// Runs once with an empty code and once with a filled one, because the bad letter has to leave
// Next as it was in both states, neither enabling nor disabling it.
TEST_F(ConnectScreen, LetterInThePasswordShowsTheErrorAndKeepsNextAsItWas) {
  for (bool enabledBefore : {false, true}) {
    code()->setText({});
    password()->setText({});
    if (enabledBefore) typeInto(code(), "a");
    typeInto(password(), "1234");
    ASSERT_EQ(next()->isEnabled(), enabledBefore);
    // The last digit selected and replaced by a letter, in one edit.
    QTest::keyClick(password()->lineEdit(), Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClick(password()->lineEdit(), Qt::Key_A);
    ASSERT_EQ(password()->text(), "123a");
    EXPECT_EQ(password()->helperText(), "One Time Password error.");
    EXPECT_EQ(password()->helperKind(), CustomTextFormField::HelperKind::error);
    EXPECT_FALSE(password()->fieldHasFocus());
    EXPECT_EQ(next()->isEnabled(), enabledBefore);
  }
}

TEST_F(ConnectScreen, NextIsEnabledOnlyWithACodeAndFourDigits) {
  struct Case {
    const char* code;
    const char* password;
    bool enabled;
  } cases[] = {
      {"a", "1234", true},           {"", "1234", false},  {"a", "123", false},
      {"7ex4pq2ma9k", "0000", true}, {"a", "12345", true},  // the fifth digit is not taken
  };
  // The password goes in first, so the closing edit is in the code field and Next has to be judged
  // on both fields, not just on the one being typed in.
  for (const Case& c : cases) {
    code()->setText({});
    password()->setText({});
    typeInto(password(), QString::fromLatin1(c.password));
    typeInto(code(), QString::fromLatin1(c.code));
    if (QString::fromLatin1(c.code).isEmpty()) {
      // Typing and removing a character reports the empty code.
      QTest::keyClick(code()->lineEdit(), Qt::Key_A);
      QTest::keyClick(code()->lineEdit(), Qt::Key_Backspace);
    }
    EXPECT_EQ(next()->isEnabled(), c.enabled) << c.code << " / " << c.password;
    EXPECT_LE(password()->text().size(), 4);
  }
}

// The letter takes the focus away from the field, but keyClick delivers straight to the given line
// edit, so the 4 still arrives. The password then has four characters, one of them a letter, and
// an edit of the code must not enable Next on the length alone.
TEST_F(ConnectScreen, AWrongPasswordKeepsNextDisabledWhenTheCodeChanges) {
  typeInto(password(), "12a");
  QTest::keyClick(password()->lineEdit(), Qt::Key_4);
  ASSERT_EQ(password()->text(), "12a4");
  typeInto(code(), "ab");
  EXPECT_FALSE(next()->isEnabled());
}

TEST_F(ConnectScreen, EnterInTheCodeFieldMovesToThePasswordAndSelectsIt) {
  typeInto(password(), "12");
  typeInto(code(), "ab");
  QTest::keyClick(code()->lineEdit(), Qt::Key_Return);
  // The selection follows the focus a moment later, so both are awaited together. Because the 12
  // is selected, typing next would replace it.
  ASSERT_TRUE(waitUntil([&] { return password()->fieldHasFocus() && password()->lineEdit()->hasSelectedText(); }));
  EXPECT_EQ(password()->lineEdit()->selectedText(), "12");
  // Entering a field by click selects its whole text too.
  click(code()->lineEdit());
  EXPECT_TRUE(waitUntil([&] { return code()->lineEdit()->selectedText() == "AB"; }));
}

TEST_F(ConnectScreen, HistoryListsTheCodesMostRecentFirstBelowTheField) {
  saveHistory({"111-111-111-11", "222-222-222-22", "333-333-333-33"});
  HistoryOverlay* list = openHistory();
  ASSERT_NE(list, nullptr);
  QStringList shown;
  for (HistoryRow* row : list->rows()) shown.append(row->code());
  EXPECT_EQ(shown, QStringList({"333-333-333-33", "222-222-222-22", "111-111-111-11"}));
  EXPECT_EQ(list->geometry(), h.page->rect()) << "the click-away layer covers the window";
  const QRect box = list->listBox()->geometry();
  // The layer has the same origin as the page, so the box's position inside the layer can be
  // compared with the field's position in the page. The list starts 60 pixels below the top of the
  // field.
  EXPECT_EQ(box.topLeft(), code()->mapTo(h.page.get(), QPoint(0, 60)));
  // Three rows of 50 pixels each.
  EXPECT_EQ(box.size(), QSize(300, 150));

  // The list follows the field when the window changes size.
  h.page->resize(1400, 800);
  // The field's position is worked out anew on each try, since both the field and the list move
  // while the resize is handled.
  ASSERT_TRUE(waitUntil([&] { return code()->mapTo(h.page.get(), QPoint(0, 60)) == list->listBox()->pos(); }));
  EXPECT_EQ(list->geometry(), h.page->rect());
}

TEST_F(ConnectScreen, PickingAHistoryRowFillsTheFieldWithoutACheck) {
  saveHistory({"7EX-4PQ-2MA-9K", "111-111-111-11"});
  typeInto(password(), "1234");
  HistoryOverlay* list = openHistory();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->rows().size(), 2);
  // The newest code is row 0, so row 1 holds the one saved first.
  click(list->rows()[1]);
  EXPECT_EQ(code()->text(), "7EX-4PQ-2MA-9K");
  EXPECT_TRUE(waitUntil([&] { return overlay() == nullptr; }));
  EXPECT_FALSE(screen()->fields()->historyOpen());
  // No report for the pick: the code field's text reaches the result on the next edit.
  EXPECT_FALSE(next()->isEnabled());
  EXPECT_EQ(screen()->fieldResult().displayCode, "");
  typeInto(password(), "");
  // Backspace and 4 turn 1234 into 123 and back into 1234. The password ends as it was, but the
  // edits make the fields report, and the picked code arrives with them.
  QTest::keyClick(password()->lineEdit(), Qt::Key_Backspace);
  QTest::keyClick(password()->lineEdit(), Qt::Key_4);
  EXPECT_TRUE(next()->isEnabled());
  EXPECT_EQ(screen()->fieldResult().displayCode, "7EX-4PQ-2MA-9K");
}

// Rows are 50 pixels high. Up to five the box fits them all, 5 giving 250; from six on it shrinks
// to 200, four rows, and scrolls. An empty history still opens a list, of height 0.
TEST_F(ConnectScreen, HistoryHeightGrowsToFiveRowsThenScrolls) {
  struct Case {
    int codes;
    int height;
    bool scrolls;
  } cases[] = {{0, 0, false}, {1, 50, false}, {5, 250, false}, {6, 200, true}, {9, 200, true}};
  for (const Case& c : cases) {
    // Codes of the previous case would otherwise add to the count. The new ones differ in their
    // number, so none can take the place of another.
    for (const QString& stored : core::DataDisplayCode::instance().load())
      core::DataDisplayCode::instance().remove(stored);
    for (int i = 0; i < c.codes; ++i) core::DataDisplayCode::instance().save(QStringLiteral("ABC-%1").arg(i));
    HistoryOverlay* list = openHistory();
    ASSERT_NE(list, nullptr) << c.codes;
    EXPECT_EQ(list->rows().size(), c.codes);
    EXPECT_EQ(list->listBox()->height(), c.height) << c.codes;
    EXPECT_EQ(list->listBox()->width(), 300);
    auto* scroll = qobject_cast<QScrollArea*>(list->listBox());
    ASSERT_NE(scroll, nullptr);
    // A scroll bar has a maximum above zero when its content is taller than the visible part, so
    // this tells whether the list really scrolls.
    EXPECT_EQ(scroll->verticalScrollBar()->maximum() > 0, c.scrolls) << c.codes;
    QTest::keyClick(code()->lineEdit(), Qt::Key_Escape);
    // The old list has to be gone before the next round, or openHistory would find it still
    // visible and return it with the wrong rows.
    ASSERT_TRUE(waitUntil([&] { return overlay() == nullptr; })) << "Escape closes the list";
  }
}

TEST_F(ConnectScreen, AClickBesideTheListOnlyClosesIt) {
  HistoryOverlay* list = openHistory();
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->rows().isEmpty()) << "an empty history opens an empty list";
  // A click on the password field lands on the layer: the list closes, the focus stays.
  const QPoint onPassword = password()->lineEdit()->mapTo(h.page.get(), password()->lineEdit()->rect().center());
  // The event is sent to the layer, as a real click there would be. QTest delivers to the widget
  // it is given, so aiming at the password field would go round the layer. The page position can
  // be used unchanged because the layer covers the page from its origin.
  QTest::mouseClick(list, Qt::LeftButton, {}, onPassword);
  EXPECT_TRUE(waitUntil([&] { return overlay() == nullptr; }));
  EXPECT_FALSE(password()->fieldHasFocus());
  EXPECT_TRUE(code()->fieldHasFocus());
}

// The second click comes before the test has waited for any list, so an opening still under way
// must not be started again.
TEST_F(ConnectScreen, QuickTapsOpenTheListOnce) {
  saveHistory({"AAA"});
  click(code()->lineEdit());
  click(code()->lineEdit());
  ASSERT_TRUE(waitUntil([&] { return overlay() != nullptr; }));
  spinFor(100ms);
  EXPECT_EQ(visibleOverlays(), 1);
  // Hidden overlays count here too, so a second list that was made but not shown is also noticed.
  EXPECT_EQ(h.page->findChildren<HistoryOverlay*>().size(), 1);
}

TEST_F(ConnectScreen, ThePasswordFieldTakingTheFocusClosesTheList) {
  saveHistory({"AAA"});
  ASSERT_NE(openHistory(), nullptr);
  QTest::keyClick(code()->lineEdit(), Qt::Key_Tab);
  EXPECT_TRUE(password()->fieldHasFocus());
  EXPECT_TRUE(waitUntil([&] { return overlay() == nullptr; }));
}

// The rows are CCC, BBB, AAA. The first Down goes to CCC and the second to BBB, which Return then
// picks.
TEST_F(ConnectScreen, KeysPickARowFromTheList) {
  saveHistory({"AAA", "BBB", "CCC"});
  ASSERT_NE(openHistory(), nullptr);
  QTest::keyClick(code()->lineEdit(), Qt::Key_Down);
  QTest::keyClick(code()->lineEdit(), Qt::Key_Down);
  QTest::keyClick(code()->lineEdit(), Qt::Key_Return);
  EXPECT_EQ(code()->text(), "BBB");
  EXPECT_TRUE(waitUntil([&] { return overlay() == nullptr; }));
  EXPECT_TRUE(code()->fieldHasFocus()) << "Enter picked the row instead of moving on";
}

// Drags a row sideways with the mouse held down.
void swipe(QWidget* row, int dx) {
  const QPoint start(row->width() / 2, row->height() / 2);
  QTest::mousePress(row, Qt::LeftButton, {}, start);
  // Moves in ten steps so that the row sees a drag and not one jump. Multiplying before dividing
  // keeps whole-number arithmetic useful: for 40 the steps are 4, 8 and so on, while step / 10
  // alone would be 0 until the last one.
  for (int step = 1; step <= 10; ++step) QTest::mouseMove(row, start + QPoint(dx * step / 10, 0));
  QTest::mouseRelease(row, Qt::LeftButton, {}, start + QPoint(dx, 0));
}

TEST_F(ConnectScreen, SwipingARowAwayRemovesTheCode) {
  saveHistory({"AAA", "BBB", "CCC"});
  HistoryOverlay* list = openHistory();
  ASSERT_NE(list, nullptr);
  HistoryRow* bbb = list->rows()[1];
  ASSERT_EQ(bbb->code(), "BBB");

  // A short drag slides back and removes nothing.
  swipe(bbb, 40);
  // Gives the row time to slide back before its offset is read.
  spinFor(400ms);
  EXPECT_EQ(bbb->offset(), 0);
  EXPECT_NE(overlay(), nullptr);
  EXPECT_EQ(core::DataDisplayCode::instance().load(), QStringList({"AAA", "BBB", "CCC"}));

  // While it moves the red background shows beside it.
  const QPoint start(bbb->width() / 2, 25);
  QTest::mousePress(bbb, Qt::LeftButton, {}, start);
  QTest::mouseMove(bbb, start + QPoint(-80, 0));
  const QImage moving = bbb->grab().toImage();
  // The row has moved 80 pixels to the left, which uncovers its right end. The pixel lies 10
  // logical pixels from that edge; pixel() counts device pixels, so the distance is scaled by the
  // ratio.
  EXPECT_EQ(QColor(moving.pixel(moving.width() - 10 * moving.devicePixelRatio(), 5)), QColor(0xFFE53935));
  // The drag goes on from 80 to 200 pixels of the 300 wide row, far enough to count as a removal
  // when the button is released.
  QTest::mouseMove(bbb, start + QPoint(-200, 0));
  QTest::mouseRelease(bbb, Qt::LeftButton, {}, start + QPoint(-200, 0));
  ASSERT_TRUE(waitUntil([&] { return core::DataDisplayCode::instance().load() == QStringList({"AAA", "CCC"}); }));
  EXPECT_TRUE(waitUntil([&] { return overlay() == nullptr; }));
  EXPECT_EQ(code()->text(), "") << "a swipe is not a pick";
}

TEST_F(ConnectScreen, SwipingTheOnlyRowLeavesAnEmptyList) {
  saveHistory({"AAA"});
  HistoryOverlay* list = openHistory();
  ASSERT_NE(list, nullptr);
  swipe(list->rows()[0], 250);
  ASSERT_TRUE(waitUntil([&] { return core::DataDisplayCode::instance().load().isEmpty(); }));
  ASSERT_TRUE(waitUntil([&] { return overlay() == nullptr; }));
  // The earlier pointer belongs to the list that has just closed, so it is replaced before
  // anything more is read from it.
  list = openHistory();
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->rows().isEmpty());
  EXPECT_EQ(list->listBox()->height(), 0);
}

// Adds filling in a valid pair to the connect screen's fixture. The ASSERT in fillIn ends just the
// helper when it fails; the test itself goes on.
class ConnectAction : public ConnectScreen {
 protected:
  void fillIn(const QString& codeKeys, const QString& passwordKeys) {
    typeInto(code(), codeKeys);
    typeInto(password(), passwordKeys);
    ASSERT_TRUE(next()->isEnabled());
  }
};

// Both ways of triggering a second connect run in one test, so each round first clears the dialled
// addresses and the last error. With the old error still set, the wait for connectError() would
// succeed before the new connect had failed.
TEST_F(ConnectAction, TwoPressesOrAPressAndEnterStartOneConnect) {
  enum class Second { press, enter };
  for (Second second : {Second::press, Second::enter}) {
    h.dialled.clear();
    h.channelProvider->resetMessage();
    h.channelProvider->presentMainPage();
    ASSERT_TRUE(waitUntil([&] { return screen() && !next()->isLoading(); }));
    fillIn("7e", "1234");
    PresentIdleButton* button = next();
    click(button);
    // Loading is already on when click returns, with no waiting in between, so the second action
    // meets a button that is busy.
    EXPECT_TRUE(button->isLoading());
    if (second == Second::press)
      click(button);
    else
      QTest::keyClick(password()->lineEdit(), Qt::Key_Return);
    // The connect fails (nothing listens) and the page shows a fresh screen with the error.
    ASSERT_TRUE(waitUntil([&] { return h.channelProvider->connectError().has_value(); }, 20s));
    spinFor(300ms);
    // The client ids tell the connects apart, so a second one would raise the count. The pause
    // before it leaves time for a late start to show.
    EXPECT_EQ(h.connectClientIds().size(), 1) << "second action: " << static_cast<int>(second);
    ASSERT_FALSE(h.dialled.isEmpty());
    const QUrlQuery query(h.dialled.first());
    EXPECT_EQ(query.queryItemValue("displayCode"), "7E");
    EXPECT_EQ(query.queryItemValue("token"), "1234");
  }
}

TEST_F(ConnectAction, EnterInThePasswordConnectsOnlyWhenValid) {
  typeInto(code(), "7e");
  typeInto(password(), "123");
  QTest::keyClick(password()->lineEdit(), Qt::Key_Return);
  // That nothing happens cannot be waited for, so a fixed time passes before checking that no
  // connector was made.
  spinFor(200ms);
  EXPECT_FALSE(next()->isLoading());
  EXPECT_EQ(h.channelProvider->connector(), nullptr);
  QTest::keyClick(password()->lineEdit(), Qt::Key_4);
  QTest::keyClick(password()->lineEdit(), Qt::Key_Return);
  EXPECT_TRUE(waitUntil([&] { return h.channelProvider->connector() != nullptr; }));
}

TEST_F(ConnectAction, TheDemoCodeEntersDemoModeWithoutConnecting) {
  fillIn("517284930", "8362");
  // Completes the code to its eleven characters: typeInto appends 61 to 517-284-930. The password
  // is already in place by then, so the code edit is the last one before the press.
  typeInto(code(), "61");
  ASSERT_EQ(code()->text(), "517-284-930-61");
  click(next());
  ASSERT_TRUE(waitUntil([&] { return h.demo.demoActive; }));
  EXPECT_EQ(h.demo.demoView(), DemoViewState::selectRole);
  spinFor(200ms);
  EXPECT_EQ(h.channelProvider->connector(), nullptr);
  EXPECT_TRUE(h.dialled.isEmpty());
  EXPECT_EQ(h.channelProvider->viewState(), core::ViewState::idle);
}

// The code is the demo code but the password differs in its last digit, 8363 instead of 8362. Both
// have to match, otherwise an ordinary connect starts.
TEST_F(ConnectAction, TheDemoCodeWithAnotherPasswordConnects) {
  fillIn("51728493061", "8363");
  click(next());
  EXPECT_TRUE(waitUntil([&] { return h.channelProvider->connector() != nullptr; }));
  EXPECT_FALSE(h.demo.demoActive);
}

TEST_F(ConnectScreen, ConnectErrorsShowUnderTheirField) {
  using core::ChannelConnectError;
  struct Case {
    ChannelConnectError error;
    bool underPassword;
    const char* text;
  } cases[] = {
      {ChannelConnectError::instanceNotFound, false, "Display code not found or instance is offline."},
      {ChannelConnectError::rateLimitExceeded, false, "Lumora instance is busy. Please try it later."},
      {ChannelConnectError::networkError, false, "Network error. Please check network connectivity and try again."},
      {ChannelConnectError::invalidDisplayCode, false, "Invalid Display code"},
      {ChannelConnectError::invalidOtp, true, "Password invalid."},
      {ChannelConnectError::remoteScreenNoPicture, false, "The shared screen did not arrive. Please try again."},
      {ChannelConnectError::unknownError, true, "Unknown error."},
  };
  for (const Case& c : cases) {
    // The typed code is a marker. Setting an error makes the page build a new screen, whose code
    // field is empty; without the text the wait below would be satisfied by the old screen.
    typeInto(code(), "ab");
    h.channelProvider->setChannelConnectError(c.error);
    ASSERT_TRUE(waitUntil([&] { return screen() && code()->text().isEmpty(); }));
    CustomTextFormField* errorField = c.underPassword ? password() : code();
    CustomTextFormField* other = c.underPassword ? code() : password();
    EXPECT_EQ(errorField->helperText(), c.text);
    EXPECT_EQ(errorField->helperKind(), CustomTextFormField::HelperKind::error);
    EXPECT_EQ(other->helperKind(), CustomTextFormField::HelperKind::description);
    EXPECT_FALSE(next()->isEnabled());
  }
  // A screen made later (back from the settings, say) shows the same line.
  h.channelProvider->presentSettingPage();
  h.channelProvider->presentMainPage();
  ASSERT_TRUE(waitUntil([&] { return screen() != nullptr; }));
  // The error is held by the channel provider and outlives the screen that first showed it. The
  // text expected here is that of the last row of the table, so a change of the table's order
  // affects this line.
  EXPECT_EQ(password()->helperText(), "Unknown error.");
}

TEST_F(ConnectScreen, TheSettingsLinkOpensTheSettings) {
  auto* link = screen()->findChild<QAbstractButton*>("settingsLink");
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->text(), "Settings");
  click(link);
  EXPECT_EQ(h.channelProvider->viewState(), core::ViewState::settings);
}

TEST_F(ConnectScreen, ALanguageChangeSetsEveryTextAgain) {
  // The letter puts the password field into its error state before the switch, so the test covers
  // an error line as well as a description.
  typeInto(password(), "1a");
  l10n::S::load(l10n::LocaleId{"de", {}, {}});
  emit h.context->localeApplied();
  const l10n::S& s = l10n::S::current();
  // Makes sure that the German text differs from the English one, without which the comparison of
  // the label would also hold if nothing had been set again.
  EXPECT_NE(s.main_display_code(), "Display code");
  EXPECT_EQ(code()->label(), s.main_display_code());
  EXPECT_EQ(code()->helperText(), s.main_display_code_description());
  EXPECT_EQ(password()->helperText(), s.main_otp_error()) << "an error line stays an error line";
  EXPECT_EQ(next()->text(), s.main_present());
  EXPECT_EQ(screen()->findChild<QAbstractButton*>("settingsLink")->text(), s.main_setting());
  // Brings English back for later tests, as the catalogue is shared. The checks above are EXPECT,
  // so a failed one does not skip this.
  l10n::S::load(l10n::LocaleId{"en", {}, {}});
  emit h.context->localeApplied();
  EXPECT_EQ(password()->helperText(), "One Time Password error.");
}

TEST_F(ConnectScreen, TheNextButtonSpinsWhileLoading) {
  next()->setEnabled(true);
  next()->setLoading(true);
  // The loading state is set directly, with no connect behind it. The angle is read once and then
  // has to change while events run, which shows that the spinner is being animated.
  const qreal first = next()->spinnerAngle();
  EXPECT_TRUE(waitUntil([&] { return next()->spinnerAngle() != first; }));
  const QImage spinning = next()->grab().toImage();
  next()->setLoading(false);
  const QImage still = next()->grab().toImage();
  EXPECT_NE(spinning, still) << "the spinner replaces the text";
}

}  // namespace
}  // namespace lumora::ui
