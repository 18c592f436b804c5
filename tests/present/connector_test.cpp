// WebRTCConnector against the real engine adaptor but a generated capture: what
// it asks of the capture, what it offers, and how it ends. No network needed.
#include "present/webrtc_connector.h"
#include "present/support/connector_harness.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

using namespace lumora;
using namespace lumora::present;
using namespace lumora::present::test;
using lumora::test::spinFor;
using lumora::test::waitUntil;
using namespace std::chrono_literals;

namespace {

// The formats of the first m-section of a kind: "m=video 9 UDP/TLS/RTP/SAVPF 96 97" -> {96, 97}.
std::vector<std::string> formats(const std::string& sdp, const std::string& kind) {
  // The trailing space ends the kind, so the match covers the whole media name. A missing section
  // gives an empty list, which callers must check for before looping.
  const size_t at = sdp.find("m=" + kind + " ");
  if (at == std::string::npos) return {};
  std::string line = sdp.substr(at, sdp.find("\r\n", at) - at);
  std::vector<std::string> out;
  size_t pos = 0;
  // Fields 0 to 2 are the media name, the port and the transport, so payload types start at field
  // 3. The last field has no space after it: next is then npos, the rest of the line is taken and
  // the loop ends.
  for (int field = 0; pos != std::string::npos; ++field) {
    const size_t next = line.find(' ', pos);
    if (field >= 3) out.push_back(line.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
    pos = next == std::string::npos ? next : next + 1;
  }
  return out;
}

// Returns the encoding name for a payload type: "a=rtpmap:96 H264/90000" with pt "96" gives
// "H264". The search covers the whole SDP rather than one m-section, and a payload type without an
// rtpmap line gives an empty string.
std::string rtpmap(const std::string& sdp, const std::string& pt) {
  // The space after the number keeps "9" from matching the line for "96".
  const std::string key = "a=rtpmap:" + pt + " ";
  const size_t at = sdp.find(key);
  if (at == std::string::npos) return {};
  return sdp.substr(at + key.size(), sdp.find('/', at) - at - key.size());
}

}  // namespace

// Comparing dumped text makes key order part of the check as well as the keys and values.
TEST(PresentConfiguration, IceServersAreWrittenOnlyWhenGivenAndWithOnlyTheirFields) {
  EXPECT_EQ(buildWebRtcConfiguration(std::nullopt).dump(), R"({"sdpSemantics":"unified-plan"})");
  // An empty list differs from no list: nullopt leaves the key out, while an empty vector is
  // written as an empty array.
  EXPECT_EQ(buildWebRtcConfiguration(std::vector<channel::RtcIceServer>{}).dump(),
            R"({"sdpSemantics":"unified-plan","iceServers":[]})");
  // Only urls is set here, so the expected entry has no username or credential key, not even an
  // empty one.
  channel::RtcIceServer stun;
  stun.urls = {"stun:s.example:3478"};
  channel::RtcIceServer turn;
  turn.urls = {"turn:t.example:3478", "turns:t.example:443"};
  turn.username = "user";
  turn.credential = "secret";
  EXPECT_EQ(buildWebRtcConfiguration(std::vector<channel::RtcIceServer>{stun, turn}).dump(),
            R"({"sdpSemantics":"unified-plan","iceServers":[{"urls":["stun:s.example:3478"]},)"
            R"({"credential":"secret","username":"user","urls":["turn:t.example:3478","turns:t.example:443"]}]})");
}

// Each case gets a fresh harness and call, then follows the source kind through the constraints,
// the tracks, the offer and the data channel.
TEST(PresentConnector, SourceKindDecidesAudioAndTouchBack) {
  struct Case {
    std::string id;
    webrtc::CaptureSourceKind kind;
    bool systemAudio;
    bool audioAsked;
    bool touchBack;
    size_t tracks;
  };
  // Audio needs both the setting and a screen source: the window row has systemAudio on yet
  // expects no audio and one track. Touch back is narrower still, expected for screen "0" but not
  // for screen "1".
  const std::vector<Case> cases = {
      {"0", webrtc::CaptureSourceKind::Screen, true, true, true, 2},
      {"0", webrtc::CaptureSourceKind::Screen, false, false, true, 1},
      {"1", webrtc::CaptureSourceKind::Screen, true, true, false, 2},
      {"4194305", webrtc::CaptureSourceKind::Window, true, false, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + (c.systemAudio ? " with audio" : ""));
    Harness h(c.systemAudio);
    h.call(c.id, c.kind);
    const auto constraints = h.connector->displayMediaConstraints();
    EXPECT_EQ(constraints["audio"].is_object(), c.audioAsked) << constraints.dump();
    if (c.audioAsked) {
      EXPECT_EQ(
          constraints["audio"].dump(),
          R"({"autoGainControl":false,"echoCancellation":false,"gooAutoGainControl":false,"noiseSuppression":false})");
    }
    EXPECT_EQ(constraints["video"].dump(),
              R"({"deviceId":{"exact":")" + c.id + R"("},"height":1080,"mandatory":{"frameRate":30.0},"width":1920})");
    EXPECT_EQ(h.connector->touchBackOffered, c.touchBack);
    // Fatal, because the next line indexes the first request. It also pins that one call starts
    // one capture.
    ASSERT_EQ(h.capture->asked.size(), 1u);
    EXPECT_EQ(h.capture->asked[0].deviceId, c.id);
    const auto senders = h.connector->peerConnection()->getSenders();
    ASSERT_EQ(senders.size(), c.tracks);
    // With two tracks the audio sender comes first, so index 0 is video only when there is no
    // audio.
    EXPECT_EQ(senders[0]->kind(), c.tracks == 2 ? "audio" : "video");
    const auto offer = h.offer();
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->find("m=audio") != std::string::npos, c.tracks == 2);
    EXPECT_TRUE(h.connector->statsTimerRunning());
    const auto dc = h.connector->dataChannel();
    EXPECT_EQ(dc->label(), "pc-dc");
    EXPECT_TRUE(dc->ordered());
    EXPECT_EQ(dc->protocol(), "sctp");
    // The -1 values mean that neither a retransmit count nor a lifetime limit is set, so together
    // with ordered() the channel is reliable and in order.
    EXPECT_EQ(dc->maxRetransmits(), -1);
    EXPECT_EQ(dc->maxPacketLifeTime(), -1);
    QCoro::waitFor(h.connector->hangUp());
  }
}

TEST(PresentConnector, OfferPrefersH264ThenVp8ThenVp9) {
  Harness h(false);
  h.call("0", webrtc::CaptureSourceKind::Screen);
  const auto offer = h.offer();
  ASSERT_TRUE(offer);
  const auto pts = formats(*offer, "video");
  // Names are collected in the order of the m-line, because that order is what states the
  // preference to the other side.
  std::vector<std::string> codecs;
  for (const auto& pt : pts) {
    const auto name = rtpmap(*offer, pt);
    // Retransmission entries sit among the codecs and are left out. Nothing else is filtered, so a
    // second H264 payload type or any further codec would make the comparison fail.
    if (name != "rtx") codecs.push_back(name);
  }
  EXPECT_EQ(codecs, (std::vector<std::string>{"H264", "VP8", "VP9"})) << *offer;
  EXPECT_NE(offer->find("m=application"), std::string::npos);
  QCoro::waitFor(h.connector->hangUp());
}

TEST(PresentConnector, RefusedCodecPreferencesFallBackToAnOfferOfOnlyH264AndOpus) {
  Harness h(true, /*refuseCodecPreferences=*/true);
  h.call("0", webrtc::CaptureSourceKind::Screen);
  const auto offer = h.offer();
  ASSERT_TRUE(offer);
  const auto video = formats(*offer, "video");
  // Without this check an empty list would skip the loop below and the test would pass without
  // looking at a codec.
  ASSERT_FALSE(video.empty()) << *offer;
  // Unlike in the preference test, rtx is not skipped here, so a retransmission entry would also
  // fail.
  for (const auto& pt : video) EXPECT_EQ(rtpmap(*offer, pt), "H264") << *offer;
  const auto audio = formats(*offer, "audio");
  ASSERT_FALSE(audio.empty());
  for (const auto& pt : audio) EXPECT_EQ(rtpmap(*offer, pt), "OPUS") << *offer;
  // The offer that was sent is the one set locally.
  EXPECT_EQ(h.connector->peerConnection()->localDescription()->sdp, *offer);
  QCoro::waitFor(h.connector->hangUp());
}

TEST(PresentConnector, QualityChangesFollowTheHeightRuleAndReleaseThePreviousCapture) {
  struct Step {
    int height, rate;
    bool recaptures;
    int width, expectHeight;
    double expectRate;
  };
  // The rows run in order on one connector, so each starts from the size the previous one left;
  // the first starts from 1080 at 30. Widths follow 16:9 with the fraction dropped: 480 * 16 / 9 =
  // 853.3 gives 853. A height of 1440 is held to 1920x1080, but its rate of 24 is still taken.
  const std::vector<Step> steps = {
      {1080, 15, false, 1920, 1080, 30},  // same height: ignored even with another rate
      {720, 15, true, 1280, 720, 15},    {480, 10, true, 853, 480, 10},    {1440, 24, true, 1920, 1080, 24},
      {720, 30, true, 1280, 720, 30},    {1080, 30, true, 1920, 1080, 30},
  };
  Harness h(false);
  h.call("0", webrtc::CaptureSourceKind::Screen);
  for (const auto& s : steps) {
    SCOPED_TRACE(std::to_string(s.height) + "@" + std::to_string(s.rate));
    const size_t before = h.capture->asked.size();
    // Holding the old stream keeps its track available for the check that it ended after the
    // connector has moved on to a new one.
    auto previous = h.connector->localStream();
    nlohmann::json message = {
        {"action", "change-present-quality"},
        {"data", {{"sessionId", "s"}, {"constraints", {{"frameRate", s.rate}, {"height", s.height}}}}}};
    QCoro::waitFor(h.connector->changeStreamFrameRate(message));
    EXPECT_EQ(h.capture->asked.size(), before + (s.recaptures ? 1 : 0));
    EXPECT_EQ(h.connector->captureWidth(), s.width);
    EXPECT_EQ(h.connector->captureHeight(), s.expectHeight);
    EXPECT_DOUBLE_EQ(h.connector->frameRate(), s.expectRate);
    if (s.recaptures) {
      EXPECT_EQ(h.capture->asked.back().width, s.width);
      EXPECT_EQ(h.capture->asked.back().height, s.expectHeight);
      EXPECT_TRUE(previous->getTracks()[0]->ended()) << "old capture still running";
      // The call has no audio, so sender 0 is the video sender. It must now carry the new
      // capture's track, since the old one has ended.
      EXPECT_EQ(h.connector->peerConnection()->getSenders()[0]->track(),
                h.connector->localStream()->getVideoTracks()[0]);
    } else {
      EXPECT_EQ(h.connector->localStream(), previous);
    }
  }
  QCoro::waitFor(h.connector->hangUp());
}

TEST(PresentConnector, FailedCaptureFailsTheCallAndHangUpStillReleasesTheConnection) {
  Harness h(false);
  // Set before the call, so the very first capture is the one that fails.
  h.capture->fail = true;
  const auto error =
      errorOf(h.connector->makeCall({"99999", "gone", webrtc::CaptureSourceKind::Window, {}}, std::nullopt));
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("99999"), std::string::npos) << *error;
  EXPECT_FALSE(h.offer());
  EXPECT_FALSE(h.connector->statsTimerRunning());
  // The connection outlives the failed call, which is why a caller must still hang up after an
  // error.
  ASSERT_NE(h.connector->peerConnection(), nullptr);
  QCoro::waitFor(h.connector->hangUp());
  EXPECT_EQ(h.connector->peerConnection(), nullptr);
  EXPECT_EQ(h.connector->localStream(), nullptr);
}

TEST(PresentConnector, SignalsWithoutAConnectionAreIgnoredAndHangUpIsFinal) {
  Harness h(false);
  channel::PresentSignalMessage candidate;
  candidate.signalType = channel::SignalMessageType::candidate;
  candidate.candidate = "candidate:1 1 UDP 2122260223 192.168.1.11 40000 typ host";
  candidate.sdpMid = "0";
  candidate.sdpMLineIndex = 0;
  QCoro::waitFor(h.connector->handleSignal(candidate));  // no connection yet: not applied, no crash
  h.call("0", webrtc::CaptureSourceKind::Screen);
  // Kept because the connector drops its own stream on hang-up, and the track is examined after
  // that.
  auto stream = h.connector->localStream();
  h.connector->streamStop();  // no whole local streams: changes nothing
  EXPECT_FALSE(stream->getTracks()[0]->ended());
  QCoro::waitFor(h.connector->hangUp());
  EXPECT_FALSE(h.connector->statsTimerRunning());
  EXPECT_TRUE(stream->getTracks()[0]->ended());
  EXPECT_EQ(h.connector->peerConnection(), nullptr);
  EXPECT_EQ(h.connector->dataChannel(), nullptr);
  QCoro::waitFor(h.connector->handleSignal(candidate));
  QCoro::waitFor(h.connector->hangUp());  // twice is harmless
}

// Two rounds run over one connection: the connector offers and the display answers, then the roles
// swap. Only descriptions are passed across, so this covers signalling and not media.
TEST(PresentConnector, ADisplaysOfferIsAnsweredThroughOnSignal) {
  Harness h(false);
  h.call("0", webrtc::CaptureSourceKind::Screen);
  // The display side: a plain engine connection that answers, then renegotiates.
  webrtc::PeerConnection display(nlohmann::json{{"sdpSemantics", "unified-plan"}});
  std::optional<webrtc::Result<webrtc::Done>> done;
  display.setRemoteDescription({*h.offer(), "offer"}, [&](webrtc::VoidResult r) { done = r; });
  ASSERT_TRUE(waitUntil([&] { return done.has_value(); }, 10s));
  ASSERT_TRUE(done->ok()) << done->error;
  std::optional<webrtc::Result<webrtc::SessionDescription>> answer;
  display.createAnswer([&](auto r) { answer = r; });
  ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 10s));
  ASSERT_TRUE(answer->ok());
  // The variable is reused for the next callback. Without the reset the earlier result would
  // satisfy the wait at once.
  done.reset();
  display.setLocalDescription(*answer->value, [&](webrtc::VoidResult r) { done = r; });
  ASSERT_TRUE(waitUntil([&] { return done.has_value(); }, 10s));
  channel::PresentSignalMessage signal;
  signal.signalType = channel::SignalMessageType::answer;
  signal.sdp = answer->value->sdp;
  QCoro::waitFor(h.connector->handleSignal(signal));
  // The first exchange has to be complete before the display's own offer arrives, as a remote
  // offer is normally applied from the stable state.
  ASSERT_TRUE(waitUntil(
      [&] { return h.connector->peerConnection()->signalingState() == webrtc::SignalingState::Stable; }, 10s));

  // (webrtcbin keeps the data section in its re-offer only with a channel of its own.)
  auto channel = display.createDataChannel("display", {});
  std::optional<webrtc::Result<webrtc::SessionDescription>> offer;
  display.createOffer([&](auto r) { offer = r; });
  ASSERT_TRUE(waitUntil([&] { return offer.has_value(); }, 10s));
  ASSERT_TRUE(offer->ok()) << offer->error;
  done.reset();
  display.setLocalDescription(*offer->value, [&](webrtc::VoidResult r) { done = r; });
  ASSERT_TRUE(waitUntil([&] { return done.has_value(); }, 10s));
  // Messages from the first round are already in the list, so the answer is checked as exactly one
  // more than this count.
  const size_t before = h.sent.size();
  signal.signalType = channel::SignalMessageType::offer;
  signal.sdp = offer->value->sdp;
  QCoro::waitFor(h.connector->handleSignal(signal));
  ASSERT_EQ(h.sent.size(), before + 1);
  EXPECT_EQ(h.sent.back().signalType, channel::SignalMessageType::answer);
  ASSERT_TRUE(h.sent.back().sdp);
  // The answer sent must be the description in force locally, or the two sides would work from
  // different terms.
  EXPECT_EQ(h.connector->peerConnection()->localDescription()->sdp, *h.sent.back().sdp);
  QCoro::waitFor(h.connector->hangUp());
}

TEST(PresentConnector, AQualityChangeCommitsOnlyOnceItsCaptureStarted) {
  Harness h(false);
  h.call("0", webrtc::CaptureSourceKind::Screen);
  auto current = h.connector->localStream();
  auto change = [&](int height, int rate) {
    nlohmann::json message = {
        {"action", "change-present-quality"},
        {"data", {{"sessionId", "s"}, {"constraints", {{"frameRate", rate}, {"height", height}}}}}};
    QCoro::waitFor(h.connector->changeStreamFrameRate(message));
  };
  // The capture fails: size, rate and stream stay as they were...
  h.capture->fail = true;
  change(720, 15);
  // A failed attempt still counts as asked: one request from the call and one from this change.
  EXPECT_EQ(h.capture->asked.size(), 2u);
  EXPECT_EQ(h.connector->captureWidth(), 1920);
  EXPECT_EQ(h.connector->captureHeight(), 1080);
  EXPECT_DOUBLE_EQ(h.connector->frameRate(), 30);
  EXPECT_EQ(h.connector->localStream(), current);
  EXPECT_FALSE(current->getTracks()[0]->ended());
  // ...so the same request again is tried again, and then takes.
  h.capture->fail = false;
  // Had the failed attempt already stored 720, the same-height rule would ignore this request and
  // no third capture would be asked for.
  change(720, 15);
  EXPECT_EQ(h.capture->asked.size(), 3u);
  EXPECT_EQ(h.connector->captureWidth(), 1280);
  EXPECT_EQ(h.connector->captureHeight(), 720);
  EXPECT_NE(h.connector->localStream(), current);

  // Heights that give no usable picture are ignored without a capture.
  for (const auto& [height, rate] : std::vector<std::pair<int, int>>{
           {0, 15}, {-720, 15}, {WebRTCConnector::minimumCaptureHeight - 1, 15}, {480, 0}}) {
    SCOPED_TRACE(std::to_string(height) + "@" + std::to_string(rate));
    change(height, rate);
    EXPECT_EQ(h.capture->asked.size(), 3u);
    EXPECT_EQ(h.connector->captureHeight(), 720);
    EXPECT_GT(h.connector->captureWidth(), 0);
  }
  QCoro::waitFor(h.connector->hangUp());
}
