/*
 * Drives the moderator's name screen with real clicks and keys on a shown page, then reads the
 * outcome from the widgets and from the channel provider's view state. Every test begins with the
 * page exposed and the name view up. A name is accepted only after a display code has been
 * decoded, so tests that expect to get past this view first run a connect that decodes its code
 * and then fails. The page brings screens in and takes them away through the event loop, so such
 * changes are waited for rather than read at once.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "connect_harness.h"
#include "support/event_loop.h"
#include "ui/connect/moderator_idle.h"
#include "ui/widgets/custom_text_form_field.h"
#include "ui/widgets/icon_text_button.h"
#include "ui/widgets/pill_button.h"

namespace lumora::ui {
namespace {

using namespace std::chrono_literals;
using lumora::test::spinFor;
using lumora::test::waitUntil;

class NameScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    h.page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(h.page.get()));
    h.channelProvider->presentModeratorNamePage();
    ASSERT_TRUE(waitUntil([&] { return screen() != nullptr; }));
  }

  // The cast gives null while the page shows another screen, which is what the waits test for.
  // Look the screen up again after a change of view instead of keeping the pointer.
  ModeratorIdle* screen() const { return qobject_cast<ModeratorIdle*>(h.page->screen()); }
  // Searched from the page, not from the screen, because a hint stays up after its screen has
  // gone.
  QList<NameHint*> hints() const { return h.page->findChildren<NameHint*>(); }

  // A connect that got as far as decoding the code; the display never answers.
  void connectSomewhere() {
    h.channelProvider->startConnect("7E", "1234");
    // Checked straight after the call, with no event loop in between: the code is decoded before
    // any answer could arrive.
    ASSERT_TRUE(h.channelProvider->displayCode().has_value());
    ASSERT_TRUE(waitUntil([&] { return h.channelProvider->connectError().has_value(); }, 20s));
    // The name view is asked for again, so the caller starts from it whatever view the failed
    // connect left behind.
    h.channelProvider->presentModeratorNamePage();
    ASSERT_TRUE(waitUntil([&] { return screen() != nullptr; }));
  }

  test::Harness h;
};

TEST_F(NameScreen, ShowsTitleFieldNextAndBack) {
  EXPECT_EQ(screen()->findChild<QLabel*>("title")->text(), "Please input your name");
  EXPECT_EQ(screen()->nameField()->label(), "Name");
  EXPECT_EQ(screen()->nameField()->helperText(), "");
  EXPECT_EQ(screen()->nextButton()->text(), "Next");
  EXPECT_EQ(screen()->nextButton()->size(), QSize(300, 30));
  IconTextButton* back = screen()->backButton();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->text(), "Back");
  EXPECT_TRUE(back->isVisible());
  // The arrow starts 30 pixels from the left and 100 from the top of the page.
  EXPECT_EQ(back->mapTo(h.page.get(), QPoint(4, 4)), QPoint(30, 100));
}

TEST_F(NameScreen, NextLooksEnabledOnlyWithAName) {
  PillButton* next = screen()->nextButton();
  EXPECT_TRUE(next->isEnabled()) << "it can always be pressed";
  // fromRgba keeps the alpha, here 0x80 or about half. The QColor constructor that takes a plain
  // number ignores alpha, so it only suits the opaque colours.
  EXPECT_EQ(next->currentLook().background, QColor::fromRgba(0x80F2F2F2));
  EXPECT_EQ(next->currentLook().text, QColor(0xFF999999));
  QTest::keyClicks(screen()->nameField()->lineEdit(), "A");
  EXPECT_TRUE(screen()->hasName());
  EXPECT_EQ(next->currentLook().background, QColor(0xFF2979FF));
  EXPECT_EQ(next->currentLook().text, QColor(Qt::white));
  QTest::keyClick(screen()->nameField()->lineEdit(), Qt::Key_Backspace);
  EXPECT_FALSE(screen()->hasName());
  EXPECT_EQ(next->currentLook().background, QColor::fromRgba(0x80F2F2F2));
}

TEST_F(NameScreen, EachPressWithoutANameShowsItsOwnHintForFiveSeconds) {
  const QRect box = screen()->nameField()->boxRect();
  // The box is in the field's own coordinates. It is moved into the page's, because the hint's
  // geometry is compared there.
  const QRect field(screen()->nameField()->mapTo(h.page.get(), box.topLeft()), box.size());
  QElapsedTimer sinceFirst;
  sinceFirst.start();
  QTest::mouseClick(screen()->nextButton(), Qt::LeftButton);
  ASSERT_EQ(hints().size(), 1);
  NameHint* hint = hints().first();
  EXPECT_EQ(hint->size(), QSize(200, 30));
  EXPECT_EQ(hint->geometry().center(), field.center());
  EXPECT_TRUE(hint->isVisible());

  spinFor(1500ms);
  QTest::mouseClick(screen()->nextButton(), Qt::LeftButton);
  const qint64 secondAt = sinceFirst.elapsed();
  spinFor(1500ms);
  QTest::mouseClick(screen()->nextButton(), Qt::LeftButton);
  const qint64 thirdAt = sinceFirst.elapsed();
  EXPECT_EQ(hints().size(), 3);

  // With presses near 0, 1500 and 3000 ms the hints should go near 5000, 6500 and 8000 ms. One
  // timer restarted by each press would keep the first hint until about 8000, and one shared end
  // would take all three together; the bounds on both sides rule out either.
  ASSERT_TRUE(waitUntil([&] { return hints().size() == 2; }, 10s));
  EXPECT_GE(sinceFirst.elapsed(), 5000);
  EXPECT_LT(sinceFirst.elapsed(), secondAt + 5000) << "the first hint went with the later ones";
  ASSERT_TRUE(waitUntil([&] { return hints().size() == 1; }, 10s));
  EXPECT_GE(sinceFirst.elapsed(), secondAt + 5000);
  EXPECT_LT(sinceFirst.elapsed(), thirdAt + 5000);
  ASSERT_TRUE(waitUntil([&] { return hints().isEmpty(); }, 10s));
  EXPECT_GE(sinceFirst.elapsed(), thirdAt + 5000);
}

TEST_F(NameScreen, HintsOutliveTheScreen) {
  QTest::mouseClick(screen()->nextButton(), Qt::LeftButton);
  ASSERT_EQ(hints().size(), 1);
  h.channelProvider->presentMainPage();
  spinFor(100ms);
  EXPECT_EQ(hints().size(), 1);
  EXPECT_TRUE(waitUntil([&] { return hints().isEmpty(); }, 10s));
}

TEST_F(NameScreen, EnterWithoutANameDoesNothing) {
  // Enter differs from the Next button here: with an empty field it shows no hint at all.
  QTest::keyClick(screen()->nameField()->lineEdit(), Qt::Key_Return);
  spinFor(100ms);
  EXPECT_TRUE(hints().isEmpty());
  EXPECT_EQ(h.channelProvider->viewState(), core::ViewState::moderatorName);
}

TEST_F(NameScreen, BackClearsTheConnectErrorAndShowsTheConnectScreen) {
  // An error is set first so that Back has something to clear.
  h.channelProvider->setChannelConnectError(core::ChannelConnectError::networkError);
  ASSERT_TRUE(screen() != nullptr);
  IconTextButton* back = screen()->backButton();
  QTest::mouseClick(back, Qt::LeftButton);
  EXPECT_EQ(h.channelProvider->viewState(), core::ViewState::idle);
  EXPECT_FALSE(h.channelProvider->connectError().has_value());
  EXPECT_TRUE(waitUntil([&] { return h.page->findChildren<IconTextButton*>("backButton").isEmpty(); }))
      << "Back goes with its screen";
}

TEST_F(NameScreen, TheNameIsSentAsTyped) {
  connectSomewhere();
  for (const char* how : {"press", "enter"}) {
    h.channelProvider->presentModeratorNamePage();
    ASSERT_TRUE(waitUntil([&] { return screen() != nullptr; }));
    h.channelProvider->setJoinIntent(core::JoinIntentType::present);
    // Three spaces count as a name. If the text were trimmed, the field would be empty and the
    // view would not move on.
    QTest::keyClicks(screen()->nameField()->lineEdit(), "   ");
    ASSERT_EQ(screen()->nameField()->text(), "   ");
    if (std::string(how) == "press")
      QTest::mouseClick(screen()->nextButton(), Qt::LeftButton);
    else
      QTest::keyClick(screen()->nameField()->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(h.channelProvider->viewState(), core::ViewState::moderatorWait) << how;
    // The intent was chosen before the name was typed, and sending the name must leave it alone.
    EXPECT_EQ(h.channelProvider->joinIntent(), core::JoinIntentType::present);
    EXPECT_TRUE(hints().isEmpty());
  }
}

TEST_F(NameScreen, NothingIsSentWithoutADecodedCode) {
  QTest::keyClicks(screen()->nameField()->lineEdit(), "Ann");
  QTest::mouseClick(screen()->nextButton(), Qt::LeftButton);
  EXPECT_EQ(h.channelProvider->viewState(), core::ViewState::moderatorName);
  // A name is present, so the hint for an empty field must not appear either.
  EXPECT_TRUE(hints().isEmpty());
}

TEST_F(NameScreen, ThePresentActionWaitsForTheNameView) {
  connectSomewhere();
  ModeratorIdle* name = screen();
  QTest::keyClicks(name->nameField()->lineEdit(), "Ann");
  // The view moved on (the moderator screen is still on its way out).
  h.channelProvider->setViewState(core::ViewState::selectRole);
  // Called directly on the kept pointer. No events have run since the view changed, so the page
  // has not yet taken the screen away.
  name->presentAction();
  EXPECT_EQ(h.channelProvider->viewState(), core::ViewState::selectRole);
}

}  // namespace
}  // namespace lumora::ui
