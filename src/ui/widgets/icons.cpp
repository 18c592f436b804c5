/*
 * Finds and loads the icon font once, then hands out fonts of that family at the requested pixel
 * size.
 */
#include "ui/widgets/icons.h"

#include <QFontDatabase>
#include <QStringList>

namespace lumora::ui::icons {
namespace {

const QString& family() {
  // The result is kept for the whole run, even an empty one, so a failed search is not repeated.
  // The first call needs a running QGuiApplication, as font loading does.
  static const QString name = [] {
    // Installed by scripts/install-deps.sh; the first path that loads wins.
    const QStringList candidates = {
        QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"),
        QStringLiteral("/usr/local/share/fonts/MaterialIcons-Regular.ttf"),
    };
    for (const QString& path : candidates) {
      const int id = QFontDatabase::addApplicationFont(path);
      if (id >= 0) {
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (!families.isEmpty()) return families.first();
      }
    }
    return QString();
  }();
  return name;
}

}  // namespace

QFont font(int pixelSize) {
  QFont f(family().isEmpty() ? QString() : family());
  f.setPixelSize(pixelSize);
  // Stops Qt from taking a missing glyph from some other font.
  f.setStyleStrategy(QFont::NoFontMerging);
  return f;
}

bool available() { return !family().isEmpty(); }

}  // namespace lumora::ui::icons
