/*
 * Starts from a default-constructed font and overrides its pixel size and, on request, bold.
 */
#include "ui/widgets/text_font.h"

namespace lumora::ui {

QFont textFont(int pixelSize, bool bold) {
  QFont font;
  font.setPixelSize(pixelSize);
  if (bold) font.setBold(true);
  return font;
}

}  // namespace lumora::ui
