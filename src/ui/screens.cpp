/*
 * Turns a view state into a newly built screen widget, with one switch for the real screens and
 * one for the demo screens. Nothing is cached here: each call that matches a case constructs
 * another widget, so the caller decides when an old screen is replaced. Values without a case
 * yield nullptr.
 */
#include "ui/screens.h"

#include "ui/present/moderator_wait.h"
#include "ui/present/present_present_start.h"
#include "ui/present/present_select_role.h"
#include "ui/remote/remote_screen_demo.h"
#include "ui/remote/remote_screen_widget.h"
#include "ui/select/present_select_screen.h"
#include "ui/settings/language.h"
#include "ui/settings/settings.h"
#include "ui/connect/moderator_idle.h"
#include "ui/connect/present_idle.h"

namespace lumora::ui {

// A non-null parent owns the new screen through Qt's object tree; without one the caller must
// delete it. The context is handed to the screen's constructor.
QWidget* makeScreen(core::ViewState state, UiContext& context, QWidget* parent) {
  switch (state) {
    case core::ViewState::selectRole: return new present::PresentSelectRole(context, parent);
    case core::ViewState::moderatorWait: return new present::ModeratorWait(context, parent);
    case core::ViewState::presentStart: return new present::PresentPresentStart(context, parent);
    case core::ViewState::moderatorStart: return new present::ModeratorPresentStart(context, parent);
    case core::ViewState::selectScreen: return new PresentSelectScreen(context, parent);
    case core::ViewState::remoteScreen: return new RemoteScreenWidget(context, parent);
    case core::ViewState::settings: return new Settings(context, parent);
    case core::ViewState::language: return new Language(context, parent);
    case core::ViewState::idle: return new PresentIdle(context, parent);
    case core::ViewState::moderatorName: return new ModeratorIdle(context, parent);
    default: break;
  }
  // Reached by a state with no case above, so callers must test the result before showing it.
  return nullptr;
}

// Only three demo views have a screen.
QWidget* makeDemoScreen(DemoViewState view, UiContext& context, QWidget* parent) {
  switch (view) {
    case DemoViewState::selectRole: return new present::PresentSelectRoleDemo(context, parent);
    case DemoViewState::presentStart: return new present::PresentPresentStartDemo(context, parent);
    case DemoViewState::remoteScreen: return new RemoteScreenDemo(context, parent);
    default: break;
  }
  (void)context;
  (void)parent;
  return nullptr;
}

}  // namespace lumora::ui
