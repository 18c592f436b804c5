#include "ui/home.h"

#include <QPainter>
#include <QRadialGradient>

namespace lumora::ui {

Home::Home(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("Home")); }

void Home::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Blue-violet light at the upper middle fading to black.
  QRadialGradient gradient(QPointF(width() / 2.0, 0), qMax(width(), height()) * 0.8);
  gradient.setColorAt(0.0, QColor(0x4b, 0x3c, 0xc8));
  gradient.setColorAt(1.0, Qt::black);
  painter.fillRect(rect(), gradient);
}

}  // namespace lumora::ui
