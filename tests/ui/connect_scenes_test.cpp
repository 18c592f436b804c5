// Runs the connect and name scenes on a stand-in page and checks that each shows
// what its name says. With LUMORA_SHOT_DIR set it also writes every scene in the
// four languages as PNG files there, for looking at.

#include <gtest/gtest.h>

#include <QDir>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "connect_harness.h"
#include "l10n/catalogue.h"
#include "screenshots/scene.h"
#include "support/event_loop.h"
#include "ui/connect/history_overlay.h"
#include "ui/connect/moderator_idle.h"
#include "ui/connect/present_idle.h"
#include "ui/widgets/custom_text_form_field.h"

namespace lumora::ui::shots {
// The list is a function-local static, created by the first call, so code that runs before main,
// such as the initialiser of a global, can already use it. The returned reference gives each
// caller the same list, to add to or to read.
std::vector<Scene>& scenes() {
  static std::vector<Scene> all;
  return all;
}
}  // namespace lumora::ui::shots

namespace lumora::ui {
namespace {

using namespace std::chrono_literals;

// Returns a pointer into the scene list, or null for an unknown name. Adding a scene can move the
// vector's storage, so the pointer must not be kept across such a change.
const shots::Scene* sceneNamed(const QString& name) {
  for (const shots::Scene& scene : shots::scenes())
    if (scene.name == name) return &scene;
  return nullptr;
}

// Keeps the harness alive together with the picture, so a test can still look at the page's
// widgets after run has returned.
struct Shown {
  std::unique_ptr<test::Harness> h;
  QImage image;
};

// Builds a fresh harness, applies the language, shows and activates the page and then lets the
// scene arrange it. The language comes before setUp, so whatever the scene creates already finds
// the right catalogue. The checks here are EXPECT because gtest's ASSERT macros need a function
// that returns void.
Shown run(const QString& name, const QString& language = QStringLiteral("en")) {
  Shown shown{std::make_unique<test::Harness>(), {}};
  l10n::S::load(l10n::LocaleId{language, {}, {}});
  emit shown.h->context->localeApplied();
  shown.h->page->show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(shown.h->page.get()));
  shown.h->page->activateWindow();
  EXPECT_TRUE(QTest::qWaitForWindowActive(shown.h->page.get()));
  const shots::Scene* scene = sceneNamed(name);
  EXPECT_NE(scene, nullptr) << name.toStdString();
  // EXPECT does not leave the function, so this return keeps the null pointer from being used
  // below. The caller then gets a live page with a null image.
  if (!scene) return shown;
  shots::SceneHost host{shown.h->page.get(), shown.h->context.get()};
  scene->setUp(host);
  // Lets queued events and timers started by the scene run before the picture is taken.
  lumora::test::spinFor(400ms);
  shown.image = shown.h->page->grab().toImage();
  return shown;
}

PresentIdle* connectScreen(const Shown& s) { return qobject_cast<PresentIdle*>(s.h->page->screen()); }
HistoryOverlay* overlay(const Shown& s) {
  for (auto* o : s.h->page->findChildren<HistoryOverlay*>())
    if (o->isVisible()) return o;
  return nullptr;
}

// Each block ends the life of its harness before the next scene starts, so two pages do not
// compete for being the active window.
TEST(ConnectScenes, EachSceneShowsItsState) {
  {
    Shown s = run("connect");
    ASSERT_NE(connectScreen(s), nullptr);
    EXPECT_TRUE(connectScreen(s)->fields()->displayCodeField()->text().isEmpty());
  }
  {
    Shown s = run("connect-filled");
    ASSERT_NE(connectScreen(s), nullptr);
    EXPECT_EQ(connectScreen(s)->fields()->displayCodeField()->text(), "7EX-4PQ-2MA-9K");
    EXPECT_TRUE(connectScreen(s)->nextButton()->isEnabled());
  }
  {
    Shown s = run("connect-errors");
    ASSERT_NE(connectScreen(s), nullptr);
    EXPECT_EQ(connectScreen(s)->fields()->displayCodeField()->helperKind(), CustomTextFormField::HelperKind::error);
    EXPECT_EQ(connectScreen(s)->fields()->passwordField()->helperKind(), CustomTextFormField::HelperKind::error);
  }
  {
    Shown s = run("connect-history");
    ASSERT_NE(overlay(s), nullptr);
    EXPECT_EQ(overlay(s)->rows().size(), 3);
  }
  {
    Shown s = run("connect-history-scroll");
    ASSERT_NE(overlay(s), nullptr);
    EXPECT_EQ(overlay(s)->rows().size(), 7);
    // Seven rows do not fit: the list box stays at 200 pixels and the rest is reached by
    // scrolling.
    EXPECT_EQ(overlay(s)->listBox()->height(), 200);
  }
  {
    Shown s = run("connect-loading");
    ASSERT_NE(connectScreen(s), nullptr);
    EXPECT_TRUE(connectScreen(s)->nextButton()->isLoading());
    EXPECT_EQ(s.h->channelProvider->connector(), nullptr);
  }
  {
    Shown s = run("name");
    EXPECT_NE(s.h->page->findChild<ModeratorIdle*>(), nullptr);
  }
  {
    Shown s = run("name-hint");
    EXPECT_EQ(s.h->page->findChildren<NameHint*>().size(), 1);
  }
}

TEST(ConnectScenes, WriteImagesWhenAsked) {
  const QString dir = qEnvironmentVariable("LUMORA_SHOT_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "LUMORA_SHOT_DIR not set";
  QDir().mkpath(dir);
  for (const QString language : {"en", "de", "ru", "zh"}) {
    for (const shots::Scene& scene : shots::scenes()) {
      Shown s = run(scene.name, language);
      const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", "1");
      EXPECT_TRUE(s.image.save(QStringLiteral("%1/%2-%3-x%4.png").arg(dir, scene.name, language, scale)));
      // The middle of the window, where these screens are, for a closer look.
      const qreal ratio = s.image.devicePixelRatio();
      // QImage::copy counts device pixels, so the logical rectangle is scaled first: at a ratio of
      // 2 it starts at (0, 160) and measures 1600 by 960.
      const QRect middle(QPoint(qRound(0 * ratio), qRound(80 * ratio)),
                         QSize(qRound(800 * ratio), qRound(480 * ratio)));
      EXPECT_TRUE(
          s.image.copy(middle).save(QStringLiteral("%1/crop-%2-%3-x%4.png").arg(dir, scene.name, language, scale)));
    }
  }
  // The catalogue is shared by the whole process, so tests that run later in it need English back.
  l10n::S::load(l10n::LocaleId{"en", {}, {}});
}

}  // namespace
}  // namespace lumora::ui
