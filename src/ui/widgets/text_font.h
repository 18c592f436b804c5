#pragma once

#include <QFont>

namespace lumora::ui {

// The app's text font at a logical pixel size. Only size and weight are set, so
// a widget given this font keeps following the app's family, which a language
// change may switch.
QFont textFont(int pixelSize, bool bold = false);

}  // namespace lumora::ui
