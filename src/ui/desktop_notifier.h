#pragma once

// Tells the user through the desktop's notifications (the freedesktop notification
// service on the session bus) what happened in the session while the window may be
// hidden behind the slides. Nothing while the window is active: the toast and the
// screen say it there. Nothing where no notification service runs.

#include <QObject>
#include <QPointer>
#include <QString>

#include "core/channel_provider.h"

class QWidget;

namespace lumora::ui {

class DesktopNotifier : public QObject {
  Q_OBJECT
 public:
  explicit DesktopNotifier(QWidget* window, QObject* parent = nullptr);

  // One notification for the event, unless the window is active.
  void notify(core::SessionEvent event);

  // The notification's text in the interface's language.
  static QString textOf(core::SessionEvent event);

 private:
  QPointer<QWidget> _window;
};

}  // namespace lumora::ui
