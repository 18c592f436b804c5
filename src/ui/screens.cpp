#include "ui/screens.h"

#include "ui/connect/moderator_idle.h"
#include "ui/connect/present_idle.h"

namespace lumora::ui {

QWidget* makeScreen(core::ViewState state, UiContext& context, QWidget* parent) {
  switch (state) {
    case core::ViewState::idle: return new PresentIdle(context, parent);
    case core::ViewState::moderatorName: return new ModeratorIdle(context, parent);
    default: break;
  }
  (void)context;
  (void)parent;
  return nullptr;
}

QWidget* makeDemoScreen(DemoViewState view, UiContext& context, QWidget* parent) {
  switch (view) {
    default: break;
  }
  (void)context;
  (void)parent;
  return nullptr;
}

}  // namespace lumora::ui
