// The picker's and remote view's screenshot scenes, each set up in a stand-in of the
// app's window, in every language. With LUMORA_SHOTS_DIR set, the grabs are written
// there as <language>/<scene>.png for a look.

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include "l10n/catalogue.h"
#include "picker_support.h"
#include "screenshots/scene.h"
#include "support/event_loop.h"
#include "ui/home.h"
#include "ui/remote/remote_screen_demo.h"
#include "ui/remote/remote_screen_widget.h"
#include "ui/screens.h"
#include "ui/select/connection_timer.h"
#include "ui/select/select_screen_dialog.h"
#include "ui/select/thumbnail_widget.h"

namespace lumora::ui::shots {

std::vector<Scene>& scenes() {
  // A local static is built on the first call, so code that runs before main can already add
  // scenes, whatever order the source files are initialised in.
  static std::vector<Scene> all;
  return all;
}

namespace {

using namespace std::chrono_literals;

// The window with the real page, which shows the screen of the current state.
class StandInWindow : public QWidget {
 public:
  explicit StandInWindow(UiContext& context) {
    // The window is still hidden, so Qt holds the resize event back until it is shown. By then
    // _home is set; a resize of a visible window at this point would reach resizeEvent with no
    // page.
    resize(1280, 720);
    _home = new Home(context, this);
  }

 protected:
  void resizeEvent(QResizeEvent*) override { _home->setGeometry(rect()); }

 private:
  Home* _home;
};

const Scene* sceneNamed(const QString& name) {
  // The pointer leads into the list itself and holds only as long as no scene is added.
  for (const auto& s : scenes())
    if (s.name == name) return &s;
  return nullptr;
}

SelectScreenDialog* shownDialog(QWidget& window) {
  for (auto* d : window.findChildren<SelectScreenDialog*>())
    if (d->isVisible()) return d;
  return nullptr;
}

int shownTiles(QWidget& window, webrtc::CaptureSourceKind kind, bool selectedOnly = false) {
  int n = 0;
  // With no visible dialog the count stays 0, so a scene whose dialog failed to open fails its
  // check instead of crashing.
  if (auto* d = shownDialog(window))
    for (auto* t : d->findChildren<ThumbnailWidget*>())
      if (t->isVisible() && t->source().kind == kind && (!selectedOnly || t->isSelectedTile())) ++n;
  return n;
}

struct Expectation {
  // Has to match the name of a registered scene exactly, or the test stops at the lookup.
  const char* scene;
  std::function<bool(QWidget&)> shows;
};

const std::vector<Expectation> kExpectations = {
    {"select-screen",
     [](QWidget& w) {
       // At least one screen tile must show, and exactly one of them must be selected.
       return shownTiles(w, webrtc::CaptureSourceKind::Screen) >= 1 &&
              shownTiles(w, webrtc::CaptureSourceKind::Screen, true) == 1;
     }},
    {"select-window-tab",
     [](QWidget& w) {
       return shownDialog(w) && shownDialog(w)->currentTab() == 1 &&
              shownTiles(w, webrtc::CaptureSourceKind::Window) >= 3;
     }},
    {"remote-wait",
     [](QWidget& w) {
       auto* text = w.findChild<QLabel*>("RemoteScreenWait");
       return text && text->isVisible();
     }},
    {"remote-picture",
     [](QWidget& w) {
       auto* view = w.findChild<RemoteScreenWidget*>();
       // The widget being there is not enough; it must also have a place for a picture.
       return view && view->pictureRect().has_value();
     }},
    {"demo-remote",
     [](QWidget& w) {
       auto* demo = w.findChild<RemoteScreenDemo*>();
       return demo && demo->isVisible();
     }},
};

TEST(PickerScenes, EverySceneShowsItsStateInEveryLanguage) {
  const QString outDir = qEnvironmentVariable("LUMORA_SHOTS_DIR");
  for (const char* language : {"en", "de", "ru", "zh"}) {
    for (const auto& expectation : kExpectations) {
      SCOPED_TRACE(std::string(language) + " " + expectation.scene);
      const Scene* scene = sceneNamed(QString::fromLatin1(expectation.scene));
      ASSERT_NE(scene, nullptr);
      SelectScreenDialog::resetProcessState();
      // Declared before the window, so it is destroyed after it: the page uses this context until
      // the end.
      test::Holders holders;
      l10n::S::load(l10n::LocaleId{QString::fromLatin1(language), {}, {}});
      StandInWindow window(holders.context);
      window.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
      // The language was loaded without going through this context, so its signal is sent by hand.
      emit holders.context.localeApplied();
      SceneHost host{&window, &holders.context};
      scene->setUp(host);
      lumora::test::spinFor(300ms);
      EXPECT_TRUE(expectation.shows(window));
      if (!outDir.isEmpty()) {
        // Saving a picture does not create missing folders.
        QDir().mkpath(outDir + "/" + language);
        window.grab().save(QStringLiteral("%1/%2/%3.png").arg(outDir, language, scene->name));
      }
      // Both timers belong to the process, not to the window, and would run on into the next
      // scene.
      ConnectionTimer::instance().stopConnectionTimeoutTimer();
      SelectScreenDialog::stopRefreshTimer();
    }
  }
  // The catalogue is shared by the whole process, so later tests get English back.
  l10n::S::load(l10n::LocaleId{"en", {}, {}});
}

}  // namespace
}  // namespace lumora::ui::shots
