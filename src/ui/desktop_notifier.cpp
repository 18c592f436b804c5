#include "ui/desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include "l10n/catalogue.h"

namespace lumora::ui {

using core::SessionEvent;

DesktopNotifier::DesktopNotifier(QWidget* window, QObject* parent) : QObject(parent), _window(window) {}

QString DesktopNotifier::textOf(SessionEvent event) {
  const l10n::S& s = l10n::S::current();
  switch (event) {
    case SessionEvent::displayStoppedPresenting: return s.notify_display_stopped_presenting();
    case SessionEvent::moderatorAllowed: return s.notify_moderator_allowed();
    case SessionEvent::connectionUnstable: return s.notify_connection_unstable();
    case SessionEvent::displayClosedChannel: return s.notify_display_closed_channel();
    case SessionEvent::touchBackOn: return s.notify_touch_back_on();
    case SessionEvent::touchBackOff: return s.notify_touch_back_off();
  }
  return {};
}

void DesktopNotifier::notify(SessionEvent event) {
  if (_window && _window->isActiveWindow()) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("lumora-sender"));
  call << QStringLiteral("Lumora Sender") << uint(0) << QStringLiteral("lumora-sender") << QStringLiteral("Lumora Sender")
       << textOf(event) << QStringList() << hints << int(-1);
  // Not waited for: without a notification service the call just fails.
  bus.asyncCall(call);
}

}  // namespace lumora::ui
