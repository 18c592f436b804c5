// Desktop notifications go to the session bus's notification service: here one of the
// test's own, on a bus connection of its own (the test runs under dbus-run-session), so
// every call crosses the real bus. One notification per event, in the interface's
// language, and none while the window is active.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QElapsedTimer>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include "l10n/catalogue.h"
#include "support/event_loop.h"
#include "ui/desktop_notifier.h"

using namespace std::chrono_literals;
using lumora::core::SessionEvent;
using lumora::test::spinFor;
using lumora::test::waitUntil;

namespace lumora::ui {

// org.freedesktop.Notifications as far as the app uses it: Notify, recorded.
class RecordingNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  struct Call {
    QString app, icon, summary, body;
  };
  std::vector<Call> calls;

 public slots:
  Q_SCRIPTABLE uint Notify(const QString& app, uint, const QString& icon, const QString& summary, const QString& body,
                           const QStringList&, const QVariantMap&, int) {
    calls.push_back({app, icon, summary, body});
    return uint(calls.size());
  }
  Q_SCRIPTABLE QStringList GetCapabilities() { return {QStringLiteral("body")}; }
};

namespace {

class Notifications : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session (ctest does)";
    service = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("notification-service"));
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &recorder,
                                       QDBusConnection::ExportScriptableSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.Notifications")));
    window.resize(400, 300);
    window.show();
    other.resize(200, 200);
    other.show();
    // Another window of the desktop has the focus: the app's window is behind it.
    other.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return other.isActiveWindow() && !window.isActiveWindow(); }, 5s));
  }
  void TearDown() override {
    service.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    QDBusConnection::disconnectFromBus(QStringLiteral("notification-service"));
  }

  RecordingNotifications recorder;
  QDBusConnection service{QString()};
  QWidget window;
  QWidget other;
};

TEST_F(Notifications, OneForEachEventWhileTheWindowIsNotActive) {
  DesktopNotifier notifier(&window);
  const struct {
    SessionEvent event;
    const char* text;
  } cases[] = {
      {SessionEvent::displayStoppedPresenting, "The display stopped your presentation."},
      {SessionEvent::moderatorAllowed, "The moderator let you present."},
      {SessionEvent::connectionUnstable, "The connection to the display is unstable."},
      {SessionEvent::displayClosedChannel, "The display ended the session."},
      {SessionEvent::touchBackOn, "Touchback is on: the display's touches act on this computer."},
      {SessionEvent::touchBackOff, "Touchback is off."},
  };
  for (const auto& c : cases) notifier.notify(c.event);
  ASSERT_TRUE(waitUntil([&] { return recorder.calls.size() >= std::size(cases); }, 5s)) << recorder.calls.size();
  spinFor(200ms);
  ASSERT_EQ(recorder.calls.size(), std::size(cases)) << "one notification per event";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].text);
    EXPECT_EQ(recorder.calls[i].app, "Lumora Sender");
    EXPECT_EQ(recorder.calls[i].icon, "lumora-sender");
    EXPECT_EQ(recorder.calls[i].body, QString::fromUtf8(cases[i].text));
  }

  l10n::S::load(l10n::LocaleId{"de", {}, {}});
  notifier.notify(SessionEvent::displayClosedChannel);
  l10n::S::load(l10n::LocaleId{"en", {}, {}});
  ASSERT_TRUE(waitUntil([&] { return recorder.calls.size() == std::size(cases) + 1; }, 5s));
  EXPECT_EQ(recorder.calls.back().body, "Das Display hat die Sitzung beendet.");

  // In front of the user the screen and its toast say it.
  window.activateWindow();
  ASSERT_TRUE(waitUntil([&] { return window.isActiveWindow(); }, 5s));
  notifier.notify(SessionEvent::connectionUnstable);
  spinFor(500ms);
  EXPECT_EQ(recorder.calls.size(), std::size(cases) + 1) << "a notification while the window is active";
}

TEST_F(Notifications, WithoutAServiceNothingIsSentAndNothingWaits) {
  service.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
  DesktopNotifier notifier(&window);
  QElapsedTimer clock;
  clock.start();
  notifier.notify(SessionEvent::displayClosedChannel);
  EXPECT_LT(clock.elapsed(), 100) << "the window waited for the bus";
  spinFor(300ms);
  EXPECT_TRUE(recorder.calls.empty());
}

}  // namespace
}  // namespace lumora::ui

#include "desktop_notifier_test.moc"
