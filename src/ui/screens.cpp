#include "ui/screens.h"

#include "ui/settings/language.h"
#include "ui/settings/settings.h"

namespace lumora::ui {

QWidget* makeScreen(core::ViewState state, UiContext& context, QWidget* parent) {
  switch (state) {
    case core::ViewState::settings: return new Settings(context, parent);
    case core::ViewState::language: return new Language(context, parent);
    default: break;
  }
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
