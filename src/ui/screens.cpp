#include "ui/screens.h"

#include "ui/remote/remote_screen_demo.h"
#include "ui/remote/remote_screen_widget.h"
#include "ui/select/present_select_screen.h"

namespace lumora::ui {

QWidget* makeScreen(core::ViewState state, UiContext& context, QWidget* parent) {
  switch (state) {
    case core::ViewState::selectScreen: return new PresentSelectScreen(context, parent);
    case core::ViewState::remoteScreen: return new RemoteScreenWidget(context, parent);
    default: break;
  }
  (void)context;
  (void)parent;
  return nullptr;
}

QWidget* makeDemoScreen(DemoViewState view, UiContext& context, QWidget* parent) {
  switch (view) {
    case DemoViewState::remoteScreen: return new RemoteScreenDemo(context, parent);
    default: break;
  }
  (void)context;
  (void)parent;
  return nullptr;
}

}  // namespace lumora::ui
