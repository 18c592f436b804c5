#pragma once

#include <QChar>
#include <QFont>
#include <QString>

namespace lumora::ui::icons {

// Glyphs of the Material Icons font (Debian's fonts-material-design-icons-iconfont).
inline constexpr char16_t arrowBack = 0xe5c4;
inline constexpr char16_t arrowBackIos = 0xe5e0;
inline constexpr char16_t autorenew = 0xe863;  // the Next button's spinner
inline constexpr char16_t cancelPresentation = 0xe0e9;
inline constexpr char16_t close = 0xe5cd;
inline constexpr char16_t exitToApp = 0xe879;
inline constexpr char16_t fullscreen = 0xe5d0;
inline constexpr char16_t fullscreenExit = 0xe5d1;
inline constexpr char16_t group = 0xe7ef;
inline constexpr char16_t info = 0xe88e;
inline constexpr char16_t pausePresentation = 0xe0ea;
inline constexpr char16_t playArrow = 0xe037;
inline constexpr char16_t settings = 0xe8b8;
inline constexpr char16_t touchApp = 0xe913;

// The icon font at a pixel size; falls back to the default font (and the glyph to
// nothing useful) only when the font package is missing.
QFont font(int pixelSize);
inline QString glyph(char16_t code) { return QString(QChar(code)); }
// True when the icon font was found and loaded.
bool available();

}  // namespace lumora::ui::icons
