// The C++ client of the SFU stand-in, with a bare QWebSocket in the receiving app's
// place: the signalling dialect's replies and silences, and the control commands'
// failures. Media is covered by sfu_selftest.js. Runs inside scripts/netns-run.sh (NETNS).
#include "peers/cpp/sfu_peer_client.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <QSslError>
#include <QWebSocket>

#include <string>
#include <vector>

namespace {

using lumora::test::SfuPeer;
using lumora::test::spinFor;
using lumora::test::waitUntil;
using nlohmann::json;

// The app's side of the socket: every frame it got and every close it saw.
struct Client {
  QWebSocket socket;
  std::vector<json> frames;
  int disconnects = 0;

  Client() {
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
      frames.push_back(json::parse(text.toStdString(), nullptr, false));
    });
    QObject::connect(&socket, &QWebSocket::disconnected, [this] { ++disconnects; });
    // The stand-in's certificate is self-signed, as the app accepts any certificate.
    QObject::connect(&socket, &QWebSocket::sslErrors, [this](const QList<QSslError>&) { socket.ignoreSslErrors(); });
  }

  bool open(const QUrl& url) {
    socket.open(url);
    return waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, std::chrono::seconds(10));
  }

  void send(const json& message) { socket.sendTextMessage(QString::fromStdString(message.dump())); }

  std::optional<json> waitForId(const json& id, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    std::optional<json> found;
    waitUntil(
        [&] {
          for (const auto& f : frames)
            if (f.is_object() && f.contains("id") && f["id"] == id) found = f;
          return found.has_value();
        },
        timeout);
    return found;
  }
};

QUrl withPathAndQuery(QUrl url, const QString& query) {
  url.setQuery(query);
  return url;
}

TEST(PeersSfuPeerClient, SignallingRepliesSilencesAndServerClose) {
  SfuPeer peer;
  ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
  EXPECT_EQ(peer.wsUrl().scheme(), "ws");
  EXPECT_EQ(peer.wssUrl().scheme(), "wss");
  EXPECT_EQ(peer.wssUrl().host(), "192.168.1.11");
  EXPECT_EQ(peer.wssUrl().path(), "/ws");
  EXPECT_NE(peer.wsUrl().port(), peer.wssUrl().port());

  Client app;
  ASSERT_TRUE(app.open(withPathAndQuery(peer.wssUrl(), QStringLiteral("room=r1"))));
  const auto connected = peer.waitForType("clientConnected");
  ASSERT_TRUE(connected.has_value());
  EXPECT_EQ((*connected)["path"], "/ws?room=r1");
  EXPECT_EQ((*connected)["tls"], true);

  // A trickle before any join fails: the error for a notification carries the zero id.
  app.send(
      {{"method", "trickle"},
       {"params",
        {{"target", 0},
         {"candidate",
          {{"candidate", "candidate:1 1 udp 1 192.168.1.10 9 typ host"}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}}}}}});
  const auto zero = app.waitForId(0);
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ((*zero)["error"]["code"], 500);
  EXPECT_TRUE((*zero)["error"]["message"].is_string());
  EXPECT_FALSE(zero->contains("result"));

  // A join whose offer cannot be applied fails under its own id.
  app.send({{"method", "join"},
            {"params", {{"sid", "r1"}, {"uid", "u1"}, {"offer", {{"sdp", "not sdp"}, {"type", "offer"}}}}},
            {"id", "join-bad"}});
  const auto badJoin = app.waitForId("join-bad");
  ASSERT_TRUE(badJoin.has_value());
  EXPECT_TRUE(badJoin->contains("error")) << badJoin->dump();

  // An armed failure answers the next join with exactly the given error object.
  const auto armed = peer.failNext("join", 503, "room is full");
  ASSERT_TRUE(armed.has_value());
  EXPECT_EQ((*armed)["type"], "armed");
  app.send({{"method", "join"},
            {"params", {{"sid", "r1"}, {"uid", "u1"}, {"offer", {{"sdp", "v=0"}, {"type", "offer"}}}}},
            {"id", "join-armed"}});
  const auto failed = app.waitForId("join-armed");
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ((*failed)["error"], json({{"code", 503}, {"message", "room is full"}}));

  // An unknown method gets nothing back, not even an error.
  const size_t before = app.frames.size();
  app.send({{"method", "frobnicate"}, {"params", json::object()}, {"id", "unknown"}});
  ASSERT_TRUE(peer.waitFor([](const json& m) {
                    return m.value("type", "") == "received" && m["message"].value("method", "") == "frobnicate";
                  })
                  .has_value());
  spinFor(std::chrono::milliseconds(1000));
  EXPECT_EQ(app.frames.size(), before);

  const auto closing = peer.closeClient(4001, "bye");
  ASSERT_TRUE(closing.has_value());
  EXPECT_EQ((*closing)["type"], "closingClient");
  ASSERT_TRUE(waitUntil([&] { return app.disconnects > 0; }, std::chrono::seconds(10)));
  spinFor(std::chrono::milliseconds(500));
  EXPECT_EQ(app.disconnects, 1);
  EXPECT_EQ(app.socket.closeCode(), 4001);
  EXPECT_EQ(app.socket.closeReason(), "bye");
  const auto gone = peer.waitForType("clientDisconnected");
  ASSERT_TRUE(gone.has_value());
  EXPECT_EQ((*gone)["code"], 4001);

  // The next client (a new room join) is served over plain ws; a drop without a close
  // frame reaches it as one disconnect too.
  Client next;
  ASSERT_TRUE(next.open(peer.wsUrl()));
  const size_t mark = peer.messages().size();
  ASSERT_TRUE(peer.waitFor([](const json& m) { return m.value("type", "") == "clientConnected" && m["tls"] == false; },
                           std::chrono::seconds(10), mark - 1)
                  .has_value());
  ASSERT_TRUE(peer.closeClient(1000, {}, true).has_value());
  ASSERT_TRUE(waitUntil([&] { return next.disconnects > 0; }, std::chrono::seconds(10)));
  EXPECT_EQ(next.disconnects, 1);

  EXPECT_EQ(peer.stop(), 0);
}

TEST(PeersSfuPeerClient, ControlCommandsRefuseWhatCannotBeDone) {
  SfuPeer peer;
  ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();

  auto reply = peer.unpublish();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["type"], "error") << reply->dump();
  reply = peer.resize(640, 360);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["type"], "error") << reply->dump();
  reply = peer.publish("H265", 640, 360);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["type"], "error") << reply->dump();
  reply = peer.openChannel("touch");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["type"], "error") << reply->dump();
  reply = peer.closeClient();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["type"], "error") << reply->dump();
  reply = peer.failNext("subscribe");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["type"], "error") << reply->dump();

  // A display may publish before anyone joins; a second publication needs the first gone.
  reply = peer.publish("VP8", 640, 360, 15);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["type"], "published") << reply->dump();
  reply = peer.publish("H264", 1280, 720);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["type"], "error") << reply->dump();
  reply = peer.resize(320, 180);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["type"], "resized") << reply->dump();
  const auto stats = peer.stats();
  ASSERT_TRUE(stats.has_value());
  EXPECT_EQ((*stats)["publication"], json({{"codec", "VP8"}, {"width", 320}, {"height", 180}, {"frameRate", 15}}));
  EXPECT_EQ((*stats)["clientConnected"], false);

  const auto messages = peer.dataChannelMessages();
  ASSERT_TRUE(messages.has_value());
  EXPECT_TRUE((*messages)["messages"].empty());
  EXPECT_EQ(peer.stop(), 0);
}

}  // namespace
