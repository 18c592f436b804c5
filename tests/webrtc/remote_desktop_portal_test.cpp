// The remote-desktop portal of a real headless GNOME session (scripts/wayland-session.sh):
// GNOME's own dialog, answered through AT-SPI as a user's assistive technology would
// (tests/support/portal_dialog.py), and a Wayland client fullscreen on the monitor
// that reports the touches it receives (tests/support/touch_client.py). Runs as the
// session's user.
#include "support/event_loop.h"
#include "support/wayland_clients.h"
#include "webrtc/portal/remote_desktop_portal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

using namespace lumora;
using namespace lumora::webrtc;
using lumora::test::PortalDialog;
using lumora::test::spinFor;
using lumora::test::TouchClient;
using lumora::test::waitUntil;
using namespace std::chrono_literals;

namespace {

using Started = std::optional<Result<RemoteDesktopPortal::Session>>;

const QStringList kAllow{QStringLiteral("share"), QStringLiteral("--allow-remote-interaction")};

// Starts `portal` while portal_dialog.py answers its dialog with `answer`. `onDone`
// runs inside the completion callback (after the result is kept).
Started startAnswered(RemoteDesktopPortal& portal, const QStringList& answer, double* seconds = nullptr,
                      std::function<void()> onDone = {}) {
  PortalDialog dialog(answer);
  Started result;
  QElapsedTimer timer;
  timer.start();
  portal.start([&](Result<RemoteDesktopPortal::Session> r) {
    result = std::move(r);
    if (onDone) onDone();
  });
  waitUntil([&] { return result.has_value(); }, 30s);
  if (seconds) *seconds = double(timer.elapsed()) / 1000;
  EXPECT_TRUE(dialog.waitFinished(10s));
  EXPECT_TRUE(dialog.succeeded()) << dialog.output().toStdString();
  return result;
}

// The portal sessions this process has open. (Mutter's own count would not do: a session
// cancelled in GNOME's dialog leaves mutter's half-made session behind.)
int openSessions() {
  QString sender = QDBusConnection::sessionBus().baseService().mid(1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop/session/") + sender,
      QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
  if (reply.type() != QDBusMessage::ReplyMessage) return -1;
  return int(reply.arguments().value(0).toString().count(QStringLiteral("<node name=")));
}

// GNOME drops the first touch of a session (the session's touchscreen is announced to
// clients by it): taps at the centre until one arrives. Returns how many were lost.
int warmUp(RemoteDesktopPortal& portal, TouchClient& client, QSize size) {
  for (int lost = 0; lost < 5; ++lost) {
    portal.touchDown(0, size.width() / 2.0, size.height() / 2.0);
    portal.touchUp(0);
    if (client.waitForTouches(2, 500ms)) {
      spinFor(100ms);
      client.take();
      return lost;
    }
  }
  return -1;
}

void expectAt(const TouchClient::Touch& touch, const char* kind, double x, double y) {
  EXPECT_EQ(touch.kind, kind);
  EXPECT_NEAR(touch.x, x, 1.0) << kind;
  EXPECT_NEAR(touch.y, y, 1.0) << kind;
}

// The mutter PipeWire connection that carries a stream: ending it ends the stream, as
// a PipeWire restart would.
int pipeWireClientOf(unsigned nodeId) {
  QProcess dump;
  dump.start(QStringLiteral("pw-dump"), {});
  if (!dump.waitForFinished(10000)) return -1;
  for (const QJsonValue object : QJsonDocument::fromJson(dump.readAllStandardOutput()).array())
    if (object[QStringLiteral("id")].toInt() == int(nodeId))
      return object[QStringLiteral("info")][QStringLiteral("props")][QStringLiteral("client.id")].toInt(-1);
  return -1;
}

}  // namespace

TEST(RemoteDesktopPortal, TheSessionOffersATouchscreen) {
  const auto support = RemoteDesktopPortal::available();
  ASSERT_TRUE(support);
  EXPECT_GE(support->version, 1u);
  EXPECT_TRUE(support->deviceTypes & RemoteDesktopPortal::touchscreen) << support->deviceTypes;
}

TEST(RemoteDesktopPortal, TouchesLandWhereTheyWereSentInTheStreamsPixels) {
  TouchClient client;
  ASSERT_TRUE(client.waitReady()) << client.errors().toStdString();

  RemoteDesktopPortal portal;
  EXPECT_FALSE(portal.touchDown(0, 10, 10)) << "a touch with no session to go to";
  double seconds = 0;
  const Started started = startAnswered(portal, kAllow, &seconds);
  ASSERT_TRUE(started) << "the portal never answered";
  ASSERT_TRUE(started->ok()) << started->error;
  std::printf("start() to a granted session, the dialog answered through AT-SPI: %.2f s\n", seconds);
  const auto& session = *started->value;
  EXPECT_TRUE(session.devices & RemoteDesktopPortal::touchscreen);
  ASSERT_EQ(session.streams.size(), 1u);
  const auto& stream = session.streams[0];
  // The client covers the monitor, so its surface's pixels are the stream's.
  ASSERT_EQ(stream.size, client.size());
  EXPECT_EQ(stream.position, QPoint(0, 0));
  EXPECT_EQ(openSessions(), 1);

  const int lost = warmUp(portal, client, stream.size);
  ASSERT_GE(lost, 0) << "no tap arrived at all";
  std::printf("taps lost before the first one arrived: %d\n", lost);

  // The last pixel's far edge: mutter refuses a place at the width or height itself.
  const double w = stream.size.width() - 0.01, h = stream.size.height() - 0.01;
  struct Tap {
    const char* where;
    double x, y;            // sent
    double seenX, seenY;    // where the client sees it
  };
  const Tap taps[] = {
      {"centre", w / 2, h / 2, w / 2, h / 2},
      {"top left corner", 0, 0, 0, 0},
      {"top right corner", w, 0, w, 0},
      {"bottom left corner", 0, h, 0, h},
      {"bottom right corner", w, h, w, h},
      {"between pixels", 333.25, 777.75, 333.25, 777.75},
      {"left of and below the stream", -50, h + 100, 0, h},
      {"right of and above the stream", w + 7, -0.5, w, 0},
  };
  for (const auto& tap : taps) {
    SCOPED_TRACE(tap.where);
    ASSERT_TRUE(portal.touchDown(3, tap.x, tap.y));
    ASSERT_TRUE(portal.touchUp(3));
    ASSERT_TRUE(client.waitForTouches(2)) << "the tap did not arrive";
    spinFor(50ms);
    const auto touches = client.take();
    ASSERT_EQ(touches.size(), 2u);
    expectAt(touches[0], "begin", tap.seenX, tap.seenY);
    expectAt(touches[1], "end", tap.seenX, tap.seenY);
    EXPECT_EQ(touches[0].id, touches[1].id);
  }

  {
    SCOPED_TRACE("touches that are not passed on");
    struct Refused {
      const char* what;
      std::function<bool()> send;
    };
    const Refused refused[] = {
        {"a slot out of range", [&] { return portal.touchDown(RemoteDesktopPortal::slotCount, 100, 100); }},
        {"a place that is not a number", [&] { return portal.touchDown(0, std::nan(""), 100); }},
        {"a move of a finger that is not down", [&] { return portal.touchMotion(4, 100, 100); }},
        {"an up of a finger that is not down", [&] { return portal.touchUp(4); }},
    };
    for (const auto& r : refused) EXPECT_FALSE(r.send()) << r.what;
    ASSERT_TRUE(portal.touchDown(0, 50, 60) && portal.touchUp(0));
    ASSERT_TRUE(client.waitForTouches(2));
    spinFor(100ms);
    const auto touches = client.take();
    ASSERT_EQ(touches.size(), 2u) << "only the tap after them";
    expectAt(touches[0], "begin", 50, 60);
  }

  {
    // The display may miss a finger's up; GNOME's compositor aborts on a second down.
    SCOPED_TRACE("a second down of a finger already down");
    portal.touchDown(2, 700, 100);
    portal.touchDown(2, 800, 200);
    portal.touchUp(2);
    ASSERT_TRUE(client.waitForTouches(4)) << "the desktop is gone?";
    const auto touches = client.take();
    ASSERT_EQ(touches.size(), 4u);
    expectAt(touches[0], "begin", 700, 100);
    expectAt(touches[1], "end", 700, 100);
    expectAt(touches[2], "begin", 800, 200);
    expectAt(touches[3], "end", 800, 200);
  }

  {
    SCOPED_TRACE("a drag");
    portal.touchDown(0, 200, 200);
    portal.touchMotion(0, 300, 250);
    portal.touchMotion(0, 400, 300);
    portal.touchUp(0);
    ASSERT_TRUE(client.waitForTouches(3));
    spinFor(100ms);
    const auto touches = client.take();
    ASSERT_GE(touches.size(), 3u);
    expectAt(touches.front(), "begin", 200, 200);
    expectAt(touches[touches.size() - 2], "update", 400, 300);
    expectAt(touches.back(), "end", 400, 300);
    for (const auto& t : touches) EXPECT_EQ(t.id, touches.front().id);
  }

  {
    SCOPED_TRACE("two fingers at once");
    portal.touchDown(0, 500, 400);
    portal.touchDown(1, 900, 600);
    portal.touchUp(0);
    portal.touchUp(1);
    ASSERT_TRUE(client.waitForTouches(4));
    const auto touches = client.take();
    ASSERT_EQ(touches.size(), 4u);
    expectAt(touches[0], "begin", 500, 400);
    expectAt(touches[1], "begin", 900, 600);
    EXPECT_NE(touches[0].id, touches[1].id);
    expectAt(touches[2], "end", 500, 400);
    expectAt(touches[3], "end", 900, 600);
    EXPECT_EQ(touches[2].id, touches[0].id);
    EXPECT_EQ(touches[3].id, touches[1].id);
  }

  {
    // Sent back to back without waiting: each reaches the desktop in order, none lost.
    SCOPED_TRACE("a burst of taps");
    constexpr int count = 25;
    for (int i = 0; i < count; ++i) {
      portal.touchDown(0, 100 + i * 60, 900);
      portal.touchUp(0);
    }
    ASSERT_TRUE(client.waitForTouches(2 * count, 10s)) << client.take().size() << " of " << 2 * count;
    const auto touches = client.take();
    ASSERT_EQ(touches.size(), 2u * count);
    for (int i = 0; i < count; ++i) {
      SCOPED_TRACE(i);
      expectAt(touches[2 * i], "begin", 100 + i * 60, 900);
      expectAt(touches[2 * i + 1], "end", 100 + i * 60, 900);
    }
  }
}

// The user says no in the dialog; the portal may be dropped inside the callback, and
// no session is left behind at the desktop.
TEST(RemoteDesktopPortal, SayingNoInTheDialogFailsTheStart) {
  struct Case {
    const char* answer;
    QStringList arguments;
    const char* error;
  };
  const Case cases[] = {
      {"cancel", {QStringLiteral("cancel")}, RemoteDesktopPortal::cancelledText},
      {"share without remote interaction", {QStringLiteral("share")}, RemoteDesktopPortal::notAllowedText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    auto portal = std::make_unique<RemoteDesktopPortal>();
    bool touchAccepted = true;
    const Started started = startAnswered(*portal, c.arguments, nullptr, [&] {
      touchAccepted = portal->touchDown(0, 10, 10);
      portal.reset();
    });
    ASSERT_TRUE(started) << "the portal never answered";
    EXPECT_FALSE(started->ok());
    EXPECT_EQ(started->error, c.error);
    EXPECT_FALSE(touchAccepted);
    EXPECT_TRUE(waitUntil([] { return openSessions() == 0; }, 3s)) << openSessions();
  }
}

TEST(RemoteDesktopPortal, DroppedInsideItsCallbackItClosesTheSession) {
  auto portal = std::make_unique<RemoteDesktopPortal>();
  int sessionsWhenGranted = -1;
  const Started started = startAnswered(*portal, kAllow, nullptr, [&] {
    sessionsWhenGranted = openSessions();
    portal.reset();
  });
  ASSERT_TRUE(started);
  ASSERT_TRUE(started->ok()) << started->error;
  EXPECT_EQ(sessionsWhenGranted, 1);
  EXPECT_TRUE(waitUntil([] { return openSessions() == 0; }, 3s)) << openSessions();
}

// Leaving while the desktop still asks: the dialog goes away with the portal, and
// the start completes as closed.
TEST(RemoteDesktopPortal, DroppedWhileItsDialogIsOpenItTakesTheDialogAway) {
  PortalDialog watch({QStringLiteral("watch"), QStringLiteral("--timeout"), QStringLiteral("10")});
  auto portal = std::make_unique<RemoteDesktopPortal>();
  Started result;
  portal->start([&](Result<RemoteDesktopPortal::Session> r) { result = std::move(r); });
  ASSERT_TRUE(waitUntil([&] { return watch.output().contains(QStringLiteral("open ")); }, 10s))
      << watch.output().toStdString();
  EXPECT_FALSE(result) << "answered while its dialog was open";
  portal.reset();
  ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 1s));
  EXPECT_EQ(result->error, closedErrorText);
  ASSERT_TRUE(watch.waitFinished(10s));
  EXPECT_TRUE(watch.succeeded()) << watch.output().toStdString();
  EXPECT_TRUE(watch.output().contains(QStringLiteral("closed after"))) << watch.output().toStdString();
}

// The desktop ends the session after it started: here because the stream's PipeWire
// connection goes, as in a PipeWire restart. The owner hears of it once (and may drop
// the portal right there); touches are refused from then on.
TEST(RemoteDesktopPortal, TheDesktopEndingTheSessionIsReportedOnce) {
  for (const bool dropInside : {false, true}) {
    SCOPED_TRACE(dropInside ? "dropped inside onClosed" : "kept");
    auto portal = std::make_unique<RemoteDesktopPortal>();
    int closes = 0;
    portal->onClosed = [&] {
      ++closes;
      if (dropInside) portal.reset();
    };
    const Started started = startAnswered(*portal, kAllow);
    ASSERT_TRUE(started);
    ASSERT_TRUE(started->ok()) << started->error;
    const int client = pipeWireClientOf(started->value->streams.at(0).nodeId);
    ASSERT_GT(client, 0) << "no PipeWire client carries the stream";
    EXPECT_EQ(closes, 0);
    QProcess destroy;
    destroy.start(QStringLiteral("pw-cli"), {QStringLiteral("destroy"), QString::number(client)});
    ASSERT_TRUE(destroy.waitForFinished(10000));
    ASSERT_TRUE(waitUntil([&] { return closes > 0; }, 5s)) << "onClosed never came";
    spinFor(300ms);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(portal == nullptr, dropInside);
    if (portal) {
      EXPECT_FALSE(portal->touchDown(0, 10, 10));
    }
    EXPECT_TRUE(waitUntil([] { return openSessions() == 0; }, 3s)) << openSessions();
  }
}
