/*
 * Draws a sample picture edge to edge, or a plain dark fill when it could not be loaded, beneath a
 * tool whose action switches the demo off.
 */
#include "ui/remote/remote_screen_demo.h"

#include <QPainter>

#include "ui/demo_provider.h"
#include "ui/remote/remote_screen_tool.h"
#include "ui/ui_context.h"

namespace lumora::ui {

RemoteScreenDemo::RemoteScreenDemo(UiContext& context, QWidget* parent) : QWidget(parent), _picture(picturePath) {
  setObjectName(QStringLiteral("RemoteScreenDemo"));
  _tool = new RemoteScreenTool(this);
  DemoProvider& demo = context.demo;
  // Captures the provider, not this widget, so the action does not need the screen to survive the
  // state change; the provider must outlive the tool.
  _tool->action = [&demo] {
    demo.demoActive = false;
    demo.setViewState(DemoViewState::off);
  };
}

void RemoteScreenDemo::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (_picture.isNull()) {
    painter.fillRect(rect(), QColor(0x20, 0x20, 0x24));
    return;
  }
  // Stretched over the whole window, as a shared screen fills the display.
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(rect(), _picture);
}

}  // namespace lumora::ui
