#include "present/window_screen.h"

#include <QScreen>
#include <QWidget>
#include <cmath>

namespace lumora::present {

std::optional<ScreenFrame> screenFrameOf(const QWidget* window) {
  if (!window) return std::nullopt;
  const QScreen* screen = window->screen();
  if (!screen) return std::nullopt;
  // Injected touches are in device pixels, Qt's geometry in device-independent ones.
  const QRect g = screen->geometry();
  const double ratio = screen->devicePixelRatio();
  auto px = [ratio](int v) { return static_cast<int>(std::lround(v * ratio)); };
  return ScreenFrame{px(g.left()), px(g.top()), px(g.left() + g.width()), px(g.top() + g.height())};
}

}  // namespace lumora::present
