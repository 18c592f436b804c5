#include "ui/screens.h"

namespace lumora::ui {

QWidget* makeScreen(core::ViewState state, UiContext& context, QWidget* parent) {
  switch (state) {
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
