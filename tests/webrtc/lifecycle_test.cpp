// The adaptor's two promises to its owners, checked on every object that has
// callbacks: it may be destroyed inside any of its callbacks, and every operation
// completes exactly once, later, on the Qt thread; with "closed" when the
// connection is closed or destroyed first. Runs in a network namespace (veth
// host candidates) and, in the test command, also under AddressSanitizer.
#include "webrtc/internal/peer_connection_impl.h"
#include "webrtc/support/pair.h"

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

using namespace lumora::webrtc;
using namespace lumora::webrtc::test;
using lumora::test::spinFor;

namespace {

nlohmann::json config() { return {{"sdpSemantics", "unified-plan"}}; }

std::shared_ptr<MediaStreamTrack> testTrack(const char* kind = "video") {
  return MediaStreamTrack::fromDescription(
      kind, "test",
      std::string(kind) == "video"
          ? "videotestsrc is-live=true ! video/x-raw,format=I420,width=320,height=180,framerate=15/1"
          : "audiotestsrc is-live=true");
}

// What one operation reported: how often, the last error, whether off the Qt thread.
struct Outcome {
  int calls = 0;
  int offThread = 0;
  std::string error;
  template <typename T>
  Callback<T> callback() {
    return [this](Result<T> r) {
      ++calls;
      if (!onQtThread()) ++offThread;
      error = r.ok() ? "" : r.error;
    };
  }
};

SessionDescription someOffer() {
  PeerConnection other(config());
  other.addTrack(testTrack(), {"s"});
  auto offer = wait<SessionDescription>([&](auto cb) { other.createOffer(cb); });
  EXPECT_TRUE(offer.ok()) << offer.error;
  return offer.value.value_or(SessionDescription{});
}

}  // namespace

TEST(WebRtcLifecycle, EveryOperationCompletesOnceWithClosedWhenTheConnectionGoesFirst) {
  const SessionDescription offer = someOffer();
  using Start = std::function<void(PeerConnection&, Outcome&)>;
  struct Op {
    const char* name;
    Start start;
  };
  const std::vector<Op> ops = {
      {"createOffer", [](PeerConnection& pc, Outcome& o) { pc.createOffer(o.callback<SessionDescription>()); }},
      {"createAnswer", [](PeerConnection& pc, Outcome& o) { pc.createAnswer(o.callback<SessionDescription>()); }},
      {"setLocalDescription",
       [&](PeerConnection& pc, Outcome& o) { pc.setLocalDescription(offer, o.callback<Done>()); }},
      {"setRemoteDescription",
       [&](PeerConnection& pc, Outcome& o) { pc.setRemoteDescription(offer, o.callback<Done>()); }},
      {"addIceCandidate",
       [](PeerConnection& pc, Outcome& o) {
         pc.addIceCandidate({"candidate:1 1 UDP 2122260223 192.168.1.11 40000 typ host", "0", 0}, o.callback<Done>());
       }},
      {"getStats", [](PeerConnection& pc, Outcome& o) { pc.getStats(o.callback<std::vector<StatsReport>>()); }},
      {"setCodecPreferences",
       [](PeerConnection& pc, Outcome& o) {
         pc.getTransceivers()[0]->setCodecPreferences(PeerConnection::senderCapabilities("video").codecs,
                                                      o.callback<Done>());
       }},
      {"setParameters",
       [](PeerConnection& pc, Outcome& o) {
         auto sender = pc.getSenders()[0];
         sender->setParameters(sender->getParameters(), o.callback<Done>());
       }},
      {"replaceTrack",
       [](PeerConnection& pc, Outcome& o) { pc.getSenders()[0]->replaceTrack(testTrack(), o.callback<Done>()); }},
  };
  for (const bool destroy : {false, true}) {
    for (const auto& op : ops) {
      SCOPED_TRACE(std::string(op.name) + (destroy ? ", connection destroyed" : ", connection closed"));
      auto pc = std::make_unique<PeerConnection>(config());
      pc->addTrack(testTrack(), {"s"});
      Outcome outcome;
      op.start(*pc, outcome);
      EXPECT_EQ(outcome.calls, 0) << "completed inside the starting call";
      if (destroy)
        pc.reset();
      else
        pc->close();
      ASSERT_TRUE(waitUntil([&] { return outcome.calls > 0; }, 5s));
      spinFor(200ms);  // a late engine reply must not complete it again
      EXPECT_EQ(outcome.calls, 1);
      EXPECT_EQ(outcome.offThread, 0);
      EXPECT_EQ(outcome.error, closedErrorText);
    }
  }
}

TEST(WebRtcLifecycle, OperationsStartedOnAClosedConnectionFailLaterOnTheQtThread) {
  PeerConnection pc(config());
  auto sender = pc.addTrack(testTrack(), {"s"});
  auto transceiver = pc.getTransceivers()[0];
  pc.close();
  Outcome a, b, c, d;
  sender->setParameters(sender->getParameters(), a.callback<Done>());
  sender->replaceTrack(nullptr, b.callback<Done>());
  transceiver->setCodecPreferences({}, c.callback<Done>());
  pc.addIceCandidate({"candidate:1 1 UDP 1 192.168.1.11 9 typ host", "0", 0}, d.callback<Done>());
  EXPECT_EQ(a.calls + b.calls + c.calls + d.calls, 0) << "completed inside the starting call";
  ASSERT_TRUE(waitUntil([&] { return a.calls && b.calls && c.calls && d.calls; }, 5s));
  for (const Outcome* o : {&a, &b, &c, &d}) {
    EXPECT_EQ(o->calls, 1);
    EXPECT_EQ(o->error, closedErrorText);
  }
}

// Each case arms one callback to destroy the object that raises it, then makes the
// engine raise it. Under AddressSanitizer a use after the destruction is a crash.
TEST(WebRtcLifecycle, AConnectionMayBeDestroyedInsideEachOfItsCallbacks) {
  using Arm = std::function<void(Pair&, std::function<void()> destroyA)>;
  struct Case {
    const char* callback;
    Arm arm;
    bool connect;  // whether the pair must negotiate for the callback to come
  };
  const std::vector<Case> cases = {
      {"onNegotiationNeeded", [](Pair& p, auto kill) { p.a->onNegotiationNeeded = kill; }, false},
      {"onSignalingState", [](Pair& p, auto kill) { p.a->onSignalingState = [kill](SignalingState) { kill(); }; },
       true},
      {"onIceGatheringState",
       [](Pair& p, auto kill) { p.a->onIceGatheringState = [kill](IceGatheringState) { kill(); }; }, true},
      {"onIceCandidate", [](Pair& p, auto kill) { p.a->onIceCandidate = [kill](const IceCandidate&) { kill(); }; },
       true},
      {"onIceConnectionState",
       [](Pair& p, auto kill) { p.a->onIceConnectionState = [kill](IceConnectionState) { kill(); }; }, true},
      {"onConnectionState",
       [](Pair& p, auto kill) { p.a->onConnectionState = [kill](PeerConnectionState) { kill(); }; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.callback);
    Pair p;
    bool fired = false;
    c.arm(p, [&] {
      if (fired) return;
      fired = true;
      p.a.reset();
    });
    p.a->addTrack(testTrack(), {"s"});
    p.a->createDataChannel("pc-dc", {});
    if (c.connect) {
      auto offer = wait<SessionDescription>([&](auto cb) { p.a->createOffer(cb); });
      ASSERT_TRUE(offer.ok());
      p.a->setLocalDescription(*offer.value, [](VoidResult) {});
      p.b->setRemoteDescription(*offer.value, [](VoidResult) {});
      auto answer = wait<SessionDescription>([&](auto cb) { p.b->createAnswer(cb); });
      ASSERT_TRUE(answer.ok());
      p.b->setLocalDescription(*answer.value, [](VoidResult) {});
      if (p.a) p.a->setRemoteDescription(*answer.value, [](VoidResult) {});
    }
    ASSERT_TRUE(waitUntil([&] { return fired; }, 20s));
    EXPECT_EQ(p.a, nullptr);
    spinFor(300ms);  // whatever the engine still had queued for it
  }
}

TEST(WebRtcLifecycle, AConnectionMayBeDestroyedInsideAnOperationsCompletion) {
  using Start = std::function<void(PeerConnection&, std::function<void()> kill)>;
  const std::vector<std::pair<const char*, Start>> cases = {
      {"createOffer", [](PeerConnection& pc, auto kill) { pc.createOffer([kill](auto) { kill(); }); }},
      {"getStats", [](PeerConnection& pc, auto kill) { pc.getStats([kill](auto) { kill(); }); }},
      {"setCodecPreferences",
       [](PeerConnection& pc, auto kill) {
         pc.getTransceivers()[0]->setCodecPreferences({}, [kill](auto) { kill(); });
       }},
      {"replaceTrack",
       [](PeerConnection& pc, auto kill) { pc.getSenders()[0]->replaceTrack(testTrack(), [kill](auto) { kill(); }); }},
  };
  for (const auto& [name, start] : cases) {
    SCOPED_TRACE(name);
    auto pc = std::make_unique<PeerConnection>(config());
    pc->addTrack(testTrack(), {"s"});
    bool fired = false;
    start(*pc, [&] {
      fired = true;
      pc.reset();
    });
    ASSERT_TRUE(waitUntil([&] { return fired; }, 5s));
    spinFor(200ms);
  }
}

// The remote side's objects: the data channel and the track it announces, and the
// connection that announces them.
TEST(WebRtcLifecycle, RemoteObjectsAndTheirConnectionMayBeDestroyedInsideTheirCallbacks) {
  enum class Victim { channel, connection };
  struct Case {
    const char* callback;
    Victim victim;
  };
  const std::vector<Case> cases = {
      {"onDataChannel", Victim::connection}, {"onStateChange", Victim::channel},
      {"onStateChange", Victim::connection}, {"onTextMessage", Victim::channel},
      {"onTextMessage", Victim::connection}, {"onBinaryMessage", Victim::channel},
      {"onTrack", Victim::connection},       {"onFrame", Victim::channel},
      {"onFrame", Victim::connection},
  };
  for (const auto& c : cases) {
    const std::string name = c.callback;
    SCOPED_TRACE(name + (c.victim == Victim::channel ? ": the object" : ": its connection"));
    Pair p;
    std::shared_ptr<DataChannel> local, remoteChannel;
    std::shared_ptr<RemoteTrack> remoteTrack;
    bool fired = false;
    // A channel announced by the remote side is already open: its state change is
    // watched on the side that opens it.
    const bool localSide = name == "onStateChange";
    auto kill = [&] {
      if (fired) return;
      fired = true;
      if (c.victim == Victim::connection) (localSide ? p.a : p.b).reset();
      local.reset();
      remoteChannel.reset();
      remoteTrack.reset();
    };
    p.b->onDataChannel = [&](std::shared_ptr<DataChannel> dc) {
      if (name == "onDataChannel") return kill();
      remoteChannel = dc;
      dc->onTextMessage = [&](const std::string&) {
        if (name == "onTextMessage") kill();
      };
      dc->onBinaryMessage = [&](const QByteArray&) {
        if (name == "onBinaryMessage") kill();
      };
    };
    p.b->onTrack = [&](std::shared_ptr<RemoteTrack> track) {
      if (name == "onTrack") return kill();
      remoteTrack = track;
      track->onFrame = [&](const VideoFrame&) {
        if (name == "onFrame") kill();
      };
    };
    p.a->addTrack(testTrack(), {"s"});
    local = p.a->createDataChannel("pc-dc", {});
    local->onStateChange = [&](DataChannelState) {
      if (localSide) kill();
    };
    p.negotiate();
    // The channel opens on b's side a little after a's; keep talking until the case fires.
    ASSERT_TRUE(waitUntil(
        [&] {
          if (local && local->state() == DataChannelState::Open) {
            local->send("hello");
            local->sendBinary(QByteArray("\x01\x02", 2));
          }
          return fired;
        },
        20s));
    spinFor(300ms);
  }
}

namespace {

// A capture whose streaming thread hangs inside its first picture until released, as
// a grabber stuck on a dead device or a full queue would.
struct StuckSource {
  std::mutex mutex;
  std::condition_variable changed;
  bool stuck = false;
  bool released = false;
  bool left = false;  // the streaming thread came out of the picture

  std::shared_ptr<MediaStreamTrack> track(const std::shared_ptr<StuckSource>& self) {
    auto source = std::make_shared<internal::MediaSource>([self] {
      auto bin =
          internal::binFromDescription("videotestsrc is-live=true ! video/x-raw,width=320,height=180,framerate=15/1");
      GstRef<GstPad> pad(gst_element_get_static_pad(bin.get(), "src"));
      gst_pad_add_probe(
          pad.get(), GST_PAD_PROBE_TYPE_BUFFER,
          [](GstPad*, GstPadProbeInfo*, gpointer data) {
            auto* s = static_cast<StuckSource*>(data);
            std::unique_lock lock(s->mutex);
            s->stuck = true;
            s->changed.notify_all();
            s->changed.wait_for(lock, 10s, [s] { return s->released; });
            s->left = true;
            return GST_PAD_PROBE_OK;
          },
          self.get(), nullptr);
      return bin;
    });
    return std::make_shared<MediaStreamTrack>("video", "stuck", source);
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

}  // namespace

// Stopping a pipeline waits for its streaming threads. The Qt thread must never be
// the one waiting: close() (and the destructor) return while a capture thread is
// still stuck, and the teardown finishes on its own once it comes free.
TEST(WebRtcLifecycle, ClosingDoesNotWaitForAStuckStreamingThread) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "closed");
    auto stuck = std::make_shared<StuckSource>();
    Pair p;
    p.a->addTrack(stuck->track(stuck), {"s"});
    p.negotiate();
    ASSERT_TRUE(waitUntil(
        [&] {
          std::lock_guard lock(stuck->mutex);
          return stuck->stuck;
        },
        20s));
    GstRef<GstElement> engine = gstRef(internal::webrtcbinOf(*p.a));
    if (destroy)
      p.a.reset();
    else
      p.a->close();
    {
      std::lock_guard lock(stuck->mutex);
      EXPECT_FALSE(stuck->left) << "returned only after the streaming thread came free";
    }
    // Still stuck: the worker holds the engine until the thread lets go.
    spinFor(200ms);
    EXPECT_GT(GST_OBJECT_REFCOUNT_VALUE(engine.get()), 1);
    stuck->release();
    EXPECT_TRUE(waitUntil([&] { return GST_OBJECT_REFCOUNT_VALUE(engine.get()) == 1; }, 10s));
  }
}
