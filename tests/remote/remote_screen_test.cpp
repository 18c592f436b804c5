// The remote screen session against the SFU stand-in (ion-sfu's signalling, a
// Chromium media side) inside a network namespace: joining a room, decoding the
// display's screen, touches back on the session's data channel, and the ends.
#include "peers/cpp/sfu_peer_client.h"
#include "present/event.pb.h"
#include "remote/remote_screen_client.h"
#include "support/event_loop.h"
#include "support/process_info.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <algorithm>
#include <iostream>

#include <QCoro/QCoroTask>

using namespace lumora;
using namespace lumora::remote;
using lumora::test::SfuPeer;
using lumora::test::spinFor;
using lumora::test::threadNames;
using lumora::test::waitUntil;
using namespace std::chrono_literals;

namespace {

// One session joined to a fresh stand-in.
struct Room {
  SfuPeer peer;
  RemoteScreenClient client{nullptr};
  int ready = 0;
  std::vector<std::pair<int, std::string>> closes;

  // An ASSERT cannot be used in a function that returns a value, so the failure is recorded with
  // the peer's own error text and handed back as false. Callers wrap the call in ASSERT_TRUE to
  // stop their test.
  bool start() {
    if (peer.start()) return true;
    ADD_FAILURE() << peer.errorString().toStdString();
    return false;
  }
  void join(const QUrl& url) {
    // The callbacks keep a pointer to this Room and can fire long after join() has returned, so a
    // Room must stay where it was built. Coming back from here only means that the join coroutine
    // has ended; a test that needs a picture or an ending waits for it separately.
    auto task = client.handleRemoteScreenInfo(
        url.toString().toStdString(), "room-1", [this] { ++ready; },
        [this](int code, std::string reason) { closes.emplace_back(code, std::move(reason)); });
    QCoro::waitFor(task);
  }
  bool showing(QSize size, std::chrono::milliseconds timeout = 30s) {
    // Having a frame is not enough: after a resize or a new publisher the old picture is still
    // there, and only the size tells the two apart.
    return waitUntil([&] { return client.renderer().hasFrame() && client.renderer().videoSize() == size; }, timeout);
  }
  // The touches the display received on the session's channel, decoded.
  std::vector<remoting::protocol::EventMessage> touches(size_t atLeast) {
    std::vector<remoting::protocol::EventMessage> out;
    // The result of the wait is ignored. After 15 s the caller gets whatever was decoded, possibly
    // fewer events than it asked for, and has to check the count itself.
    waitUntil(
        [&] {
          // Each poll decodes the list from scratch; without the clear, a message seen by an
          // earlier poll would be counted twice.
          out.clear();
          const auto list = peer.dataChannelMessages();
          if (!list) return false;
          for (const auto& m : (*list).value("messages", nlohmann::json::array())) {
            // Messages of other channels and entries without a base64 body are skipped rather than
            // failing the test.
            if (m.value("label", "") != client.sessionId() || !m.contains("base64")) continue;
            const auto bytes = QByteArray::fromBase64(QByteArray::fromStdString(m["base64"].get<std::string>()));
            remoting::protocol::EventMessage event;
            // Bytes that do not parse as an event are left out, so they show up as a missing event
            // in the caller's count.
            if (event.ParseFromArray(bytes.constData(), int(bytes.size()))) out.push_back(event);
          }
          if (out.size() >= atLeast) return true;
          spinFor(200ms);
          return false;
        },
        15s);
    return out;
  }
};

}  // namespace

TEST(RemoteScreen, JoinsTheRoomAndDecodesTheDisplaysScreen) {
  for (const std::string codec : {"H264", "VP8", "VP9"}) {
    SCOPED_TRACE(codec);
    Room room;
    ASSERT_TRUE(room.start());
    ASSERT_TRUE(room.peer.publish(codec, 1280, 720, 30));
    room.join(room.peer.wsUrl());
    ASSERT_TRUE(room.showing({1280, 720})) << room.client.renderer().videoSize().width();
    // At least once, not exactly once: the ready callback may fire again when the server
    // renegotiates.
    EXPECT_GE(room.ready, 1);
    EXPECT_TRUE(room.closes.empty());
    // A new picture size mid-stream reaches the renderer.
    ASSERT_TRUE(room.peer.resize(640, 360));
    EXPECT_TRUE(room.showing({640, 360}));
    QCoro::waitFor(room.client.remove());
  }
}

TEST(RemoteScreen, TouchesGoOutNormalisedToThePictureWithTheirContactIds) {
  Room room;
  ASSERT_TRUE(room.start());
  ASSERT_TRUE(room.peer.publish("H264", 640, 360, 30));
  // The picture is placed away from the origin, so that both the offset and the scale count: x
  // goes out as (x - 100) / 640 and y as (y - 50) / 360.
  room.client.textureRect = [] { return std::optional<QRectF>(QRectF(100, 50, 640, 360)); };
  room.join(room.peer.wssUrl());  // the stand-in's certificate is self-signed
  ASSERT_TRUE(room.showing({640, 360}));
  // The picture can be up before the channel exists or has opened, and a touch can only travel on
  // an open channel.
  ASSERT_TRUE(waitUntil([&] { return room.client.touchChannel() && room.client.touchChannel()->state() == webrtc::DataChannelState::Open; }, 15s));
  struct Touch {
    char kind;  // s(tart), m(ove), e(nd)
    QPointF at;
    int id;
    float x, y;
  };
  // The last two columns are the expected values, limited to 0..1. (420, 230) gives 320/640 and
  // 180/360, so 0.5 and 0.5. (0, 0) would be negative and becomes 0, 0. (900, 100) gives 800/640 =
  // 1.25, held at 1, and 50/360 = 0.1389. The two contacts overlap in time, which shows that ids
  // are not mixed up.
  const std::vector<Touch> touches = {
      {'s', {100, 50}, 1, 0, 0},      {'s', {740, 410}, 2, 1, 1},     {'m', {420, 230}, 1, 0.5f, 0.5f},
      {'m', {0, 0}, 2, 0, 0},         {'m', {2000, 900}, 1, 1, 1},    {'e', {900, 100}, 1, 1, 0.138888896f},
      {'e', {740, 410}, 2, 1, 1},
  };
  for (const auto& t : touches) {
    const PointerEvent event{t.at, t.id};
    if (t.kind == 's') room.client.onTouchStart(event);
    else if (t.kind == 'm') room.client.onTouchMove(event);
    else room.client.onTouchEnd(event);
  }
  const auto received = room.touches(touches.size());
  // Fatal on purpose: the loop below indexes both lists with the same i. It also relies on the
  // events arriving in the order in which they were sent.
  ASSERT_EQ(received.size(), touches.size());
  for (size_t i = 0; i < touches.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& touch = received[i].touchevent();
    // Start, move and end are expected on the wire as 1, 2 and 3.
    const int expectedType = touches[i].kind == 's' ? 1 : touches[i].kind == 'm' ? 2 : 3;
    EXPECT_EQ(int(touch.eventtype()), expectedType);
    // Each event carries only the contact that changed, even while the other finger is still down.
    ASSERT_EQ(touch.touchpoints_size(), 1);
    EXPECT_EQ(int(touch.touchpoints(0).id()), touches[i].id);
    EXPECT_FLOAT_EQ(touch.touchpoints(0).x(), touches[i].x);
    EXPECT_FLOAT_EQ(touch.touchpoints(0).y(), touches[i].y);
  }
  QCoro::waitFor(room.client.remove());
}

TEST(RemoteScreen, AChannelTheServerOpensWithTheSessionIdTakesOver) {
  Room room;
  ASSERT_TRUE(room.start());
  ASSERT_TRUE(room.peer.publish("VP8", 640, 360, 30));
  room.client.textureRect = [] { return std::optional<QRectF>(QRectF(0, 0, 640, 360)); };
  room.join(room.peer.wsUrl());
  ASSERT_TRUE(room.showing({640, 360}));
  // Kept for comparison: the takeover is seen by the client returning a different channel than
  // this one.
  auto own = room.client.touchChannel();
  ASSERT_TRUE(room.peer.openChannel(room.client.sessionId()));
  ASSERT_TRUE(waitUntil([&] { return room.client.touchChannel() && room.client.touchChannel() != own; }, 15s));
  // The swap and the opening are awaited separately, because the client may hand out the new
  // channel before it is open.
  ASSERT_TRUE(waitUntil([&] { return room.client.touchChannel()->state() == webrtc::DataChannelState::Open; }, 15s));
  room.client.onTouchStart({{320, 180}, 7});
  // Both channels carry the session id as their label, so the label alone does not show which one
  // the touch used. The peer connection does: the channel opened by the server belongs to the
  // subscriber.
  const auto list = room.peer.waitFor([&](const nlohmann::json& m) {
    return m.value("type", "") == "datachannelMessage" && m.value("label", "") == room.client.sessionId();
  });
  ASSERT_TRUE(list);
  EXPECT_EQ((*list).value("pc", ""), "subscriber") << list->dump();
  QCoro::waitFor(room.client.remove());
}

TEST(RemoteScreen, TheServerClosingTheSocketEndsTheSessionOnceAndRemoveLeavesNoThread) {
  // Taken before anything is started, so that threads already running in the process are not
  // blamed on the session.
  const auto before = threadNames();
  {
    Room room;
    ASSERT_TRUE(room.start());
    ASSERT_TRUE(room.peer.publish("H264", 640, 360, 30));
    room.join(room.peer.wsUrl());
    ASSERT_TRUE(room.showing({640, 360}));
    ASSERT_TRUE(room.peer.closeClient(1000, "bye"));
    ASSERT_TRUE(waitUntil([&] { return !room.closes.empty(); }, 10s));
    // Gives a second ending time to arrive; without this pause the count of one would be checked
    // too early to mean anything.
    spinFor(500ms);
    EXPECT_EQ(room.closes.size(), 1u);
    QCoro::waitFor(room.client.remove());
    EXPECT_FALSE(room.client.renderer().hasFrame());
    EXPECT_EQ(room.client.sfuClient(), nullptr);
    QCoro::waitFor(room.client.remove());  // twice is harmless
  }
  // Lists threads by name that were not there before, apart from those the process keeps for
  // itself. The comparisons of rfind(prefix, 0) with 0 are "starts with" tests. A new thread that
  // shares its name with an earlier one is not noticed.
  auto leftovers = [&] {
    std::string extra;
    for (const auto& n : threadNames())
      if (!before.count(n) && n != "GstSystemClock" && n.rfind("pool-", 0) != 0 && n.rfind("Qt", 0) != 0 && n != "QDBusConnection" &&
          n.rfind("QLibProxy", 0) != 0)  // Qt networking's proxy lookup, process-wide
        extra += n + " ";
    return extra;
  };
  // Threads may need a moment to wind down after their owner has gone, so the list is polled until
  // it is empty.
  EXPECT_TRUE(waitUntil([&] { return leftovers().empty(); }, 15s)) << "threads left: " << leftovers();
}

TEST(RemoteScreen, RemoveBeforeTheRoomArrivesOnlyReplacesTheRenderer) {
  RemoteScreenClient client(nullptr);
  // Only the address is used after remove(), since the renderer behind it has been replaced by
  // then.
  const auto* first = &client.renderer();
  QCoro::waitFor(client.remove());
  EXPECT_EQ(client.sfuClient(), nullptr);
  EXPECT_FALSE(client.renderer().hasFrame());
  EXPECT_NE(first, &client.renderer());
  // Touches without a channel go nowhere, quietly.
  client.onTouchStart({{10, 10}, 1});
}

TEST(RemoteScreen, TheServerRenegotiatesWhenThePublisherLeavesAndComesBack) {
  Room room;
  ASSERT_TRUE(room.start());
  ASSERT_TRUE(room.peer.publish("H264", 640, 360, 30));
  room.join(room.peer.wsUrl());
  ASSERT_TRUE(room.showing({640, 360}));
  // Both marks are taken before the publisher leaves. The ready count and the message log already
  // hold entries from the first join, and the waits below must react to new ones only.
  const int readyBefore = room.ready;
  const size_t from = room.peer.messages().size();
  ASSERT_TRUE(room.peer.unpublish());
  // Its section goes inactive; the client answers the new offer.
  ASSERT_TRUE(room.peer.waitFor([](const nlohmann::json& m) { return m.value("type", "") == "answerApplied"; }, 20s, from));
  // The publisher returns with another codec and another size, so the last picture of the first
  // stream cannot pass for the new one.
  ASSERT_TRUE(room.peer.publish("VP8", 320, 180, 30));
  EXPECT_TRUE(waitUntil([&] { return room.ready > readyBefore; }, 20s));
  EXPECT_TRUE(room.showing({320, 180}));
  EXPECT_TRUE(room.closes.empty());
  QCoro::waitFor(room.client.remove());
}

TEST(RemoteScreen, AJoinTheServerRefusesEndsTheSessionOnce) {
  Room room;
  ASSERT_TRUE(room.start());
  // Has to be set up before the join, as it applies to the next request of that kind.
  ASSERT_TRUE(room.peer.failNext("join", 403, "room closed"));
  room.join(room.peer.wsUrl());
  ASSERT_TRUE(waitUntil([&] { return !room.closes.empty(); }, 15s));
  spinFor(500ms);
  ASSERT_EQ(room.closes.size(), 1u);
  // The server's own 403 is not passed on: the owner sees 500 for a join that failed.
  EXPECT_EQ(room.closes[0].first, 500);
  EXPECT_EQ(room.ready, 0);
  QCoro::waitFor(room.client.remove());
}

TEST(RemoteScreen, ALostNetworkEndsTheSessionInsteadOfFreezingThePicture) {
  Room room;
  ASSERT_TRUE(room.start());
  ASSERT_TRUE(room.peer.publish("H264", 640, 360, 30));
  room.join(room.peer.wsUrl());
  ASSERT_TRUE(room.showing({640, 360}));
  // Everything but the signalling and the stand-in's control socket goes: UDP, and the
  // TCP that ICE would otherwise fall back to.
  const std::string keep = std::to_string(room.peer.wsUrl().port()) + ", " + std::to_string(room.peer.controlPort());
  // Both directions are cut in the network namespace the program runs in. A TCP packet is dropped
  // only if neither of its ports is in the kept set: a request has the kept port as its
  // destination and the reply has it as its source, so testing one side alone would cut the
  // replies. The rules are joined with &&, so a failing command makes the whole line fail.
  const std::string rules = "nft add table inet lost && "
                            "nft add chain inet lost out '{ type filter hook output priority 0; }' && "
                            "nft add chain inet lost in '{ type filter hook input priority 0; }' && "
                            "nft add rule inet lost out meta l4proto udp drop && nft add rule inet lost in meta l4proto udp drop && "
                            "nft add rule inet lost out tcp dport != { " + keep + " } tcp sport != { " + keep + " } drop && "
                            "nft add rule inet lost in tcp dport != { " + keep + " } tcp sport != { " + keep + " } drop";
  ASSERT_EQ(std::system(rules.c_str()), 0);
  QElapsedTimer sinceCut;
  sinceCut.start();
  // Waits well beyond the limit checked below, so that a late ending is measured and reported with
  // its time instead of merely running out.
  ASSERT_TRUE(waitUntil([&] { return !room.closes.empty(); }, 40s)) << "the picture stayed frozen";
  std::cout << "[ measured ] network cut -> session ended after " << sinceCut.elapsed() << " ms\n";
  EXPECT_LE(sinceCut.elapsed(), 16000) << "a lost network ends the session within about 10-15 s";
  // The reason tells this ending apart from one reported by the signalling.
  EXPECT_EQ(room.closes[0].second, "media connection lost");
  spinFor(500ms);
  EXPECT_EQ(room.closes.size(), 1u);
  QCoro::waitFor(room.client.remove());
}

// The figures behind the connection line: the rate, the pictures shown and the jitter of
// a healthy link, then the loss of a lossy one (10 % of all UDP dropped on its way in).
TEST(RemoteScreen, TheReceiveFiguresFollowThePictureAndTheLink) {
  Room room;
  ASSERT_TRUE(room.start());
  ASSERT_TRUE(room.peer.publish("H264", 640, 360, 30));
  room.join(room.peer.wsUrl());
  ASSERT_TRUE(room.showing({640, 360}));
  ASSERT_TRUE(waitUntil([&] { return room.client.receiveStats().has_value(); }, 5s)) << "no figures while receiving";
  spinFor(2s);
  const auto healthy = *room.client.receiveStats();
  std::cout << "[ measured ] healthy: " << healthy.receivedBps / 1000 << " kb/s, " << healthy.framesPerSecond
            << " fps, loss " << healthy.lossFraction << ", jitter " << healthy.jitterMs << " ms\n";
  EXPECT_GT(healthy.receivedBps, 50'000);
  EXPECT_NEAR(healthy.framesPerSecond, 30, 8);
  EXPECT_LT(healthy.lossFraction, 0.01);
  EXPECT_GE(healthy.jitterMs, 0) << "the jitter was not read";
  EXPECT_LT(healthy.jitterMs, 30);

  ASSERT_EQ(std::system("nft add table inet lossy && "
                        "nft add chain inet lossy in '{ type filter hook input priority 0; }' && "
                        "nft add rule inet lossy in meta l4proto udp numgen random mod 100 '<' 10 drop"),
            0);
  double worst = 0;
  waitUntil(
      [&] {
        worst = std::max(worst, room.client.receiveStats() ? room.client.receiveStats()->lossFraction : 0.0);
        return worst >= 0.02;
      },
      10s);
  std::system("nft delete table inet lossy");
  std::cout << "[ measured ] 10 % of UDP dropped: loss up to " << worst << "\n";
  EXPECT_GE(worst, 0.02) << "the loss is not seen";
  EXPECT_LT(worst, 0.5);
  QCoro::waitFor(room.client.remove());
  EXPECT_FALSE(room.client.receiveStats()) << "figures of a removed session";
}

// A display that stops sending pictures (a still slide, a paused publisher) on a
// healthy network has not gone: the session stays, and the picture comes back.
TEST(RemoteScreen, AQuietDisplayOnAHealthyNetworkKeepsTheSession) {
  Room room;
  ASSERT_TRUE(room.start());
  ASSERT_TRUE(room.peer.publish("H264", 640, 360, 30));
  room.join(room.peer.wsUrl());
  ASSERT_TRUE(room.showing({640, 360}));
  int frames = 0;
  // The callback refers to the local counter, which is destroyed before the room. It is therefore
  // taken off again before the test ends.
  room.client.renderer().onFrame = [&](const webrtc::VideoFrame&) { ++frames; };
  ASSERT_TRUE(room.peer.pause());
  spinFor(1s);  // pictures already on their way
  const int beforeQuiet = frames;
  // Much longer than a lost network takes to end a session, so a client that mistook silence for
  // loss would have given up by now.
  spinFor(30s);
  EXPECT_TRUE(room.closes.empty()) << "ended by " << (room.closes.empty() ? "" : room.closes[0].second);
  EXPECT_LE(frames - beforeQuiet, 2) << "the display was not quiet: nothing was tested";
  ASSERT_TRUE(room.peer.resume());
  // More than thirty new frames, about a second of video at the published 30 per second, so a
  // single stray picture does not count as resumed.
  EXPECT_TRUE(waitUntil([&] { return frames > beforeQuiet + 30; }, 15s)) << "the picture did not resume";
  EXPECT_TRUE(room.closes.empty());
  room.client.renderer().onFrame = nullptr;
  QCoro::waitFor(room.client.remove());
}

// A join that connects but gets no picture (the display is paused from before the
// join) is not left waiting: about ten seconds after the client answered the server's
// offer the session ends, as its own kind of ending.
TEST(RemoteScreen, AJoinWithoutAPictureEndsTenSecondsAfterTheAnswer) {
  Room room;
  ASSERT_TRUE(room.start());
  ASSERT_TRUE(room.peer.publish("H264", 640, 360, 30));
  ASSERT_TRUE(room.peer.pause());
  room.join(room.peer.wsUrl());
  // The client's countdown runs from its answer, and this message is the nearest thing to it that
  // the test can observe.
  ASSERT_TRUE(room.peer.waitForType("answerApplied", 15s));
  QElapsedTimer sinceAnswer;
  sinceAnswer.start();
  ASSERT_TRUE(waitUntil([&] { return !room.closes.empty(); }, 20s)) << "the join waited for ever";
  std::cout << "[ measured ] answer -> session ended after " << sinceAnswer.elapsed() << " ms\n";
  // The stopwatch starts slightly after the client's own timer, because the message has to travel
  // back first, so it may read a little short. The margins are 1 s below and 2 s above: a timeout
  // of 10000 ms would accept 9000 to 12000.
  EXPECT_GE(sinceAnswer.elapsed(), RemoteScreenClient::noPictureTimeoutMs - 1000);
  EXPECT_LE(sinceAnswer.elapsed(), RemoteScreenClient::noPictureTimeoutMs + 2000);
  EXPECT_EQ(room.closes[0].first, RemoteScreenClient::noPictureCode);
  EXPECT_FALSE(room.client.renderer().hasFrame());
  spinFor(500ms);
  EXPECT_EQ(room.closes.size(), 1u);
  QCoro::waitFor(room.client.remove());
}

// Join after join against one room that plays the real server's way of starting a
// picture: its subscriber candidates reach the client right behind its offer (or before
// it), and the first keyframe it forwards is lost because its transport towards the
// client was not ready yet, so only a keyframe the client asks for starts the picture.
// ion-sfu passes keyframe requests on to the publisher as PLI only (a FIR arrives
// with the client's view of the SSRC, which the publisher ignores). Every join shows
// the picture, asked for by PLI.
TEST(RemoteScreen, EveryJoinInARowShowsThePictureWhenTheFirstKeyframeIsLost) {
  SfuPeer peer;
  ASSERT_TRUE(peer.start());
  ASSERT_TRUE(peer.publish("H264", 640, 360, 30));
  ASSERT_TRUE(peer.loseFirstKeyframe());
  const int perTiming = std::max(1, qEnvironmentVariableIntValue("LUMORA_JOINS_PER_TIMING"));
  const int joinsPerTiming = qEnvironmentVariableIsSet("LUMORA_JOINS_PER_TIMING") ? perTiming : 3;
  std::vector<std::string> failed;
  std::vector<qint64> times;
  for (const int after : {-1, 0, 1, 3, 10}) {
    ASSERT_TRUE(peer.subscriberCandidatesAfter(after));
    for (int i = 0; i < joinsPerTiming; ++i) {
      const std::string name = (after < 0 ? std::string("candidate before the offer")
                                          : "candidate " + std::to_string(after) + " ms after the offer") +
                               ", join " + std::to_string(i + 1);
      SCOPED_TRACE(name);
      const size_t from = peer.messages().size();
      RemoteScreenClient client(nullptr);
      std::vector<int> closes;
      QElapsedTimer clock;
      clock.start();
      auto task = client.handleRemoteScreenInfo(
          peer.wsUrl().toString().toStdString(), "room-1", [] {}, [&](int code, std::string) { closes.push_back(code); });
      QCoro::waitFor(task);
      const bool pictured = waitUntil([&] { return client.renderer().hasFrame() || !closes.empty(); }, 12s) &&
                            client.renderer().hasFrame();
      if (pictured) {
        times.push_back(clock.elapsed());
      } else {
        failed.push_back(name);
      }
      const auto stats = peer.stats();
      ASSERT_TRUE(stats && stats->contains("video") && !(*stats)["video"].empty()) << (stats ? stats->dump() : "");
      const auto& video = (*stats)["video"].back();
      EXPECT_GE(video.value("keyframesLost", 0), 1) << "the first keyframe got through: nothing was tested";
      EXPECT_EQ(video.value("firCount", -1), 0) << "a FIR asked for the keyframe; the real server drops those";
      if (pictured) {
        EXPECT_GE(video.value("pliCount", 0), 1);
      }
      QCoro::waitFor(client.remove());
      ASSERT_TRUE(peer.waitFor([](const nlohmann::json& m) { return m.value("type", "") == "clientDisconnected"; },
                               15s, from));
    }
  }
  std::sort(times.begin(), times.end());
  if (!times.empty())
    std::cout << "[ measured ] " << times.size() << " joins, first picture after p50 " << times[times.size() / 2]
              << " ms, max " << times.back() << " ms\n";
  std::string list;
  for (const auto& f : failed) list += "\n  " + f;
  EXPECT_TRUE(failed.empty()) << failed.size() << " joins showed no picture:" << list;
}
