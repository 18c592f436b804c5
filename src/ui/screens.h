#pragma once

// The table that maps a view state to its screen. Home asks it for a screen and
// decides when to make a new one; each screen's file adds its own row.

#include <QWidget>

#include "core/channel_provider.h"
#include "ui/demo_provider.h"
#include "ui/ui_context.h"

namespace lumora::ui {

// The screen of a view state, or nullptr when the state shows nothing.
QWidget* makeScreen(core::ViewState state, UiContext& context, QWidget* parent);
// The demo screen of a demo view, or nullptr for `off`.
QWidget* makeDemoScreen(DemoViewState view, UiContext& context, QWidget* parent);

}  // namespace lumora::ui
