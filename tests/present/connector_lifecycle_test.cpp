// The screen-sharing connector's promises to its owner: every operation completes
// exactly once (makeCall with "closed" when hung up or dropped first), and the
// connector may be dropped inside any of its callbacks. Also built with the
// sanitizers by the test command.
#include "present/support/connector_harness.h"
#include "present/event.pb.h"
#include "webrtc/awaitable.h"

#include <gtest/gtest.h>

using namespace lumora;
using namespace lumora::present;
using namespace lumora::present::test;
using lumora::test::spinFor;

namespace {

// Runs a task to its end in the background; `finished` and `error` tell how it ended.
struct Running {
  // These two flags must be declared before driver: the coroutine starts running inside driver's
  // initialiser and may set them at once, and initialising them afterwards would erase the result.
  bool finished = false;
  std::optional<std::string> error;
  // The coroutine writes through this, so a Running must stay where it is and outlive its task;
  // the tests wait for finished before it goes out of scope.
  QCoro::Task<> driver;
  explicit Running(QCoro::Task<> task) : driver(drive(std::move(task))) {}
  // Takes the task by value, so the coroutine's own frame keeps it alive for as long as it is
  // awaited.
  QCoro::Task<> drive(QCoro::Task<> task) {
    try {
      co_await task;
    } catch (const std::exception& e) {
      error = e.what();
    }
    // Set last and on both paths, so once finished is true, error has its final value; an empty
    // error means the task ended normally.
    finished = true;
  }
};

nlohmann::json qualityChange(int height) {
  return {{"action", "change-present-quality"},
          {"data", {{"sessionId", "s"}, {"constraints", {{"frameRate", 15}, {"height", height}}}}}};
}

}  // namespace

TEST(PresentConnectorLifecycle, MakeCallEndsAsClosedWhenHungUpOrDroppedWhileItRuns) {
  enum class Step { capture, offer };
  enum class Teardown { hangUp, destroy };
  // Four cases, each with a fresh harness: the teardown comes either while the capture is pending
  // or after it, and either keeps the connector or destroys it.
  for (const auto step : {Step::capture, Step::offer}) {
    for (const auto teardown : {Teardown::hangUp, Teardown::destroy}) {
      SCOPED_TRACE(std::string(step == Step::capture ? "during the capture" : "during the offer") +
                   (teardown == Teardown::hangUp ? ", hung up" : ", connector dropped"));
      Harness h(false);
      // Held captures stay pending until release(), which fixes the point at which the call is
      // interrupted.
      h.capture->hold = true;
      Running call(h.connector->makeCall({"0", "screen", webrtc::CaptureSourceKind::Screen, {}}, std::nullopt));
      // Checked without running the event loop: makeCall has gone as far as asking for its capture
      // by the time it returns its task.
      ASSERT_EQ(h.capture->held.size(), 1u);
      // After the capture the call waits for the engine (codec preferences, offer).
      if (step == Step::offer) h.capture->release();
      EXPECT_FALSE(call.finished);
      if (teardown == Teardown::hangUp)
        QCoro::waitFor(h.connector->hangUp());
      else
        h.connector.reset();
      // In the capture step the stream is delivered only now, after the teardown, so the resumed
      // call must notice that it has been closed and must not touch a destroyed connector.
      h.capture->release();
      ASSERT_TRUE(waitUntil([&] { return call.finished; }, 5s)) << "makeCall never ended";
      ASSERT_TRUE(call.error);
      EXPECT_EQ(*call.error, webrtc::closedErrorText);
      // However far the call had come, its owner must not have been sent an offer.
      EXPECT_FALSE(h.offer());
      // The capture that arrived too late, or was already playing, is released.
      for (const auto& stream : h.capture->given) EXPECT_TRUE(stream->getTracks()[0]->ended());
      // Only the hang-up cases still have a connector whose state can be examined.
      if (h.connector) {
        EXPECT_FALSE(h.connector->statsTimerRunning());
        EXPECT_EQ(h.connector->peerConnection(), nullptr);
      }
    }
  }
}

TEST(PresentConnectorLifecycle, QualityChangeAndTheDisplaysOfferEndWhenTheConnectorGoes) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "connector dropped" : "hung up");
    Harness h(false);
    h.call("0", webrtc::CaptureSourceKind::Screen);
    // Switched on after the first call has completed, so that only the capture for the quality
    // change is held back.
    h.capture->hold = true;
    Running change(h.connector->changeStreamFrameRate(qualityChange(720)));
    ASSERT_EQ(h.capture->held.size(), 1u);
    // The display's offer waits for the engine's answer.
    channel::PresentSignalMessage offer;
    offer.signalType = channel::SignalMessageType::offer;
    // The connector's own offer is sent back as if it came from the display, which supplies a
    // well-formed description without a second peer.
    offer.sdp = *h.offer();
    Running answer(h.connector->handleSignal(offer));
    if (destroy)
      h.connector.reset();
    else
      QCoro::waitFor(h.connector->hangUp());
    // Delivers the new capture when the connector is already hung up or gone, the moment at which
    // the quality change has to discard it.
    h.capture->release();
    ASSERT_TRUE(waitUntil([&] { return change.finished && answer.finished; }, 5s));
    // Unlike makeCall, these two operations end without an exception when they are cut short.
    EXPECT_FALSE(change.error);
    EXPECT_FALSE(answer.error);
    // The new capture came after the end: nobody holds it running.
    EXPECT_TRUE(h.capture->given.back()->getTracks()[0]->ended());
    if (h.connector) {
      // The request was for 720, so the old height shows that an interrupted change is not
      // recorded as the current quality.
      EXPECT_EQ(h.connector->captureHeight(), 1080);
    }
  }
}

// A connector talking to a plain engine connection as the display, over the
// namespace's veth addresses.
struct Connected {
  std::shared_ptr<FakeCapture> capture = std::make_shared<FakeCapture>();
  std::unique_ptr<WebRTCConnector> connector;
  std::unique_ptr<webrtc::PeerConnection> display =
      std::make_unique<webrtc::PeerConnection>(nlohmann::json{{"sdpSemantics", "unified-plan"}});
  std::shared_ptr<webrtc::DataChannel> displayChannel;
  // Set by a case: what the owner does on each signal.
  std::function<void(const channel::PresentSignalMessage&)> onSignal;

  // The callbacks capture this, so a Connected must not be copied or moved after construction.
  Connected() {
    connector = std::make_unique<WebRTCConnector>(
        [this](const channel::PresentSignalMessage& m) { signal(m); }, false,
        WebRTCConnector::Engine{capture,
                                [](const nlohmann::json& c) { return std::make_unique<webrtc::PeerConnection>(c); }});
    display->onDataChannel = [this](std::shared_ptr<webrtc::DataChannel> dc) { displayChannel = dc; };
    display->onIceCandidate = [this](const webrtc::IceCandidate& c) {
      // The display goes on gathering candidates after a case has dropped the connector, so each
      // one has to check that there is still someone to receive it.
      if (!connector) return;
      channel::PresentSignalMessage m;
      m.signalType = channel::SignalMessageType::candidate;
      m.candidate = c.candidate;
      m.sdpMid = c.sdpMid;
      m.sdpMLineIndex = c.sdpMLineIndex;
      connector->handleSignal(m);
    };
  }

  void signal(const channel::PresentSignalMessage& m) {
    if (m.signalType == channel::SignalMessageType::offer) {
      display->setRemoteDescription({*m.sdp, "offer"}, [](webrtc::VoidResult) {});
      display->createAnswer([this](webrtc::Result<webrtc::SessionDescription> answer) {
        if (!answer.ok()) return;
        display->setLocalDescription(*answer.value, [](webrtc::VoidResult) {});
        // The answer may be ready only after signal() has returned, and the connector can be
        // dropped in between, so it is checked again here.
        if (!connector) return;
        channel::PresentSignalMessage reply;
        reply.signalType = channel::SignalMessageType::answer;
        reply.sdp = answer.value->sdp;
        connector->handleSignal(reply);
      });
    } else if (m.signalType == channel::SignalMessageType::candidate) {
      display->addIceCandidate({*m.candidate, *m.sdpMid, int(*m.sdpMLineIndex)}, [](webrtc::VoidResult) {});
    }
    // Comes last so that the display already has the message and nothing in this function follows
    // a drop. Calling a copy keeps the callable alive even if the case replaces onSignal while it
    // runs.
    if (auto fn = onSignal) fn(m);  // may drop the connector
  }
};

TEST(PresentConnectorLifecycle, TheConnectorMayBeDroppedInsideEachOfItsCallbacks) {
  enum class Callback { offerSignal, candidateSignal, dataChannelMessage, streamEnded };
  const std::vector<std::pair<const char*, Callback>> cases = {
      {"onSignal with the offer", Callback::offerSignal},
      {"onSignal with a candidate", Callback::candidateSignal},
      {"onDataChannelMessage", Callback::dataChannelMessage},
      {"onStreamEnded", Callback::streamEnded},
  };
  for (const auto& [name, which] : cases) {
    SCOPED_TRACE(name);
    Connected c;
    int fired = 0;
    // Every case drops the connector through this one function, so fired counts how often the
    // chosen callback ran; more than one means it ran again after the drop.
    auto drop = [&c, &fired] {
      ++fired;
      c.connector.reset();
    };
    // Installed before makeCall, since the offer and candidates may be signalled while that call
    // is still running; the drop then happens in the middle of it.
    c.onSignal = [&, which = which](const channel::PresentSignalMessage& m) {
      if ((which == Callback::offerSignal && m.signalType == channel::SignalMessageType::offer) ||
          (which == Callback::candidateSignal && m.signalType == channel::SignalMessageType::candidate))
        drop();
    };
    c.connector->onDataChannelMessage = [&](const QByteArray&) {
      if (which == Callback::dataChannelMessage) drop();
    };
    c.connector->onStreamEnded = [&] {
      if (which == Callback::streamEnded) drop();
    };
    Running call(c.connector->makeCall({"0", "screen", webrtc::CaptureSourceKind::Screen, {}}, std::nullopt));
    if (which == Callback::dataChannelMessage) {
      // The display can send only once its end of the channel exists and is open, which takes a
      // full negotiation between the two peers.
      ASSERT_TRUE(waitUntil(
          [&] { return c.displayChannel && c.displayChannel->state() == webrtc::DataChannelState::Open; }, 20s));
      // The length is given explicitly because the data contains a zero byte, at which a plain C
      // string would end.
      c.displayChannel->sendBinary(QByteArray("\x32\x00", 2));
    } else if (which == Callback::streamEnded) {
      ASSERT_TRUE(waitUntil(
          [&] {
            // Both pointers are checked on each poll, as the peer connection may not exist while
            // the call is still being set up.
            return c.connector && c.connector->peerConnection() &&
                   c.connector->peerConnection()->connectionState() == webrtc::PeerConnectionState::Connected;
          },
          20s));
      c.capture->given[0]->getVideoTracks()[0]->markEnded();  // as when the shared window closes
    }
    ASSERT_TRUE(waitUntil([&] { return fired > 0; }, 20s));
    // The drop must not leave makeCall hanging, whichever callback it came from. How the call
    // ended is not examined, since some cases drop the connector long after the offer.
    ASSERT_TRUE(waitUntil([&] { return call.finished; }, 5s));
    spinFor(500ms);  // late candidates, messages and statistics find nobody
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(c.connector, nullptr);
  }
}
