#pragma once

#include <optional>

#include "present/touch_back.h"

class QWidget;

namespace lumora::present {

// The frame, in device pixels of the desktop, of the screen that holds the
// window; nothing when the window has no screen (not created yet, or headless).
std::optional<ScreenFrame> screenFrameOf(const QWidget* window);

}  // namespace lumora::present
