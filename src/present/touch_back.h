#pragma once

#include <QByteArray>
#include <functional>
#include <optional>

namespace lumora::present {

// The frame of a screen in desktop pixels.
struct ScreenFrame {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// Turns touches that the display sends back on "pc-dc" into touches on this PC's
// screen. Positions arrive as fractions of the shared picture and leave as desktop
// pixels of the screen that holds the app's window (its left/top are not added:
// positions are relative to the desktop origin).
class TouchBack {
 public:
  using AllowedCheck = std::function<bool()>;
  using ScreenLookup = std::function<std::optional<ScreenFrame>()>;
  using TouchSink = std::function<void(int action, int id, int x, int y)>;

  TouchBack(AllowedCheck allowed, ScreenLookup screenOfWindow, TouchSink sendTouch);

  // Handles one data-channel message; text messages and anything that is not a touch are ignored.
  void onMessage(const QByteArray& data, bool binary);

  double screenWidth() const { return _screenWidth; }
  double screenHeight() const { return _screenHeight; }

 private:
  void updateScreenSize();

  AllowedCheck _allowed;
  ScreenLookup _screenOfWindow;
  TouchSink _sendTouch;
  double _screenWidth = 1920;
  double _screenHeight = 1080;
};

// Scales a fraction to a pixel on an axis of the given length, clamped to the axis;
// nothing for a fraction that is not a finite number.
std::optional<int> scaleToPixel(double fraction, double length);

}  // namespace lumora::present
