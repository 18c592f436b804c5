// Adaptor tests that need neither a network nor an X server: negotiation output,
// codec preferences, data-channel rules and Qt-thread delivery of completions.
#include "support/event_loop.h"
#include "webrtc/awaitable.h"
#include "webrtc/display_capture.h"
#include "webrtc/internal/glib_glue.h"
#include "webrtc/internal/peer_connection_impl.h"
#include "webrtc/peer_connection.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <cstdlib>

using namespace lumora::webrtc;
using lumora::test::waitUntil;

namespace {

std::shared_ptr<MediaStreamTrack> testVideoTrack() {
  return MediaStreamTrack::fromDescription(
      "video", "test", "videotestsrc is-live=true ! video/x-raw,format=I420,width=320,height=180,framerate=15/1");
}

template <typename T>
Result<T> wait(std::function<void(Callback<T>)> start) {
  std::optional<Result<T>> out;
  bool onQtThread = false;
  start([&](Result<T> r) {
    onQtThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    out = std::move(r);
  });
  EXPECT_TRUE(waitUntil([&] { return out.has_value(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(onQtThread);
  return out.value_or(Result<T>::failure("timed out"));
}

SessionDescription offerOf(PeerConnection& pc) {
  auto r = wait<SessionDescription>([&](auto cb) { pc.createOffer(cb); });
  EXPECT_TRUE(r.ok()) << r.error;
  return r.value.value_or(SessionDescription{});
}

nlohmann::json config() { return {{"sdpSemantics", "unified-plan"}}; }

}  // namespace

TEST(WebRtcAdaptor, VideoSenderCapabilitiesListThePreferredCodecsAndRtx) {
  const auto caps = PeerConnection::senderCapabilities("video");
  std::vector<std::string> mimes;
  for (const auto& c : caps.codecs) mimes.push_back(c.mimeType);
  EXPECT_EQ(mimes, (std::vector<std::string>{"video/H264", "video/VP8", "video/VP9", "video/rtx"}));
  EXPECT_NE(caps.codecs[0].sdpFmtpLine.find("profile-level-id=42c028"), std::string::npos);
  const auto audio = PeerConnection::senderCapabilities("audio");
  ASSERT_FALSE(audio.codecs.empty());
  EXPECT_EQ(audio.codecs[0].mimeType, "audio/opus");
}

TEST(WebRtcAdaptor, OfferFollowsCodecPreferencesWithNackAndRtx) {
  struct Case {
    std::vector<std::string> order;
    std::string firstRtpmap;
    std::string absent;
  };
  const std::vector<Case> cases = {
      {{"video/H264", "video/VP8", "video/VP9"}, "H264/90000", ""},
      {{"video/VP8"}, "VP8/90000", "H264"},
      {{"video/VP9", "video/H264"}, "VP9/90000", "VP8"},
  };
  const auto all = PeerConnection::senderCapabilities("video").codecs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.firstRtpmap);
    PeerConnection pc(config());
    pc.addTrack(testVideoTrack(), {"s"});
    std::vector<RtpCodecCapability> prefs;
    for (const auto& mime : c.order)
      for (const auto& cap : all)
        if (cap.mimeType == mime) prefs.push_back(cap);
    auto set = wait<Done>([&](auto cb) { pc.getTransceivers()[0]->setCodecPreferences(prefs, cb); });
    ASSERT_TRUE(set.ok()) << set.error;
    const auto offer = offerOf(pc);
    ASSERT_NE(offer.sdp.find("m=video"), std::string::npos) << offer.sdp;
    // The first format of the m-line is the first preference.
    const auto mline = offer.sdp.substr(offer.sdp.find("m=video"));
    const std::string firstPt =
        mline.substr(0, mline.find('\r')).substr(std::string("m=video 9 UDP/TLS/RTP/SAVPF ").size());
    const std::string pt = firstPt.substr(0, firstPt.find(' '));
    EXPECT_NE(offer.sdp.find("a=rtpmap:" + pt + " " + c.firstRtpmap), std::string::npos) << offer.sdp;
    EXPECT_NE(offer.sdp.find("a=rtcp-fb:" + pt + " nack pli"), std::string::npos) << offer.sdp;
    EXPECT_NE(offer.sdp.find("rtx/90000"), std::string::npos) << offer.sdp;
    EXPECT_NE(offer.sdp.find("a=sendonly"), std::string::npos);
    if (!c.absent.empty()) {
      EXPECT_EQ(offer.sdp.find(c.absent + "/90000"), std::string::npos) << offer.sdp;
    }
  }
}

// Transport-wide feedback after every received picture was a third of the receiving
// side's network work; every RTP session of the connection sends it every 100 ms.
TEST(WebRtcAdaptor, TransportFeedbackIsSentEvery100Milliseconds) {
  PeerConnection pc(config());
  pc.addTrack(testVideoTrack(), {"s"});
  const auto offer = offerOf(pc);
  auto set = wait<Done>([&](auto cb) { pc.setLocalDescription(offer, cb); });
  ASSERT_TRUE(set.ok()) << set.error;
  GstElement* rtpbin = internal::childMadeBy(internal::webrtcbinOf(pc), "rtpbin");
  ASSERT_NE(rtpbin, nullptr);
  GObject* session = nullptr;
  EXPECT_TRUE(waitUntil(
      [&] {
        g_signal_emit_by_name(rtpbin, "get-internal-session", 0u, &session);
        return session != nullptr;
      },
      std::chrono::seconds(5)));
  ASSERT_NE(session, nullptr);
  guint64 interval = 0;
  g_object_get(session, "twcc-feedback-interval", &interval, nullptr);
  g_object_unref(session);
  EXPECT_EQ(interval, 100 * GST_MSECOND);
}

TEST(WebRtcAdaptor, H264OfferCarriesTheProfileThatX264ProducesAt1080p) {
  PeerConnection pc(config());
  pc.addTrack(testVideoTrack(), {"s"});
  const auto offer = offerOf(pc);
  EXPECT_NE(offer.sdp.find("profile-level-id=42c028"), std::string::npos) << offer.sdp;
  EXPECT_NE(offer.sdp.find("packetization-mode=1"), std::string::npos);
}

TEST(WebRtcAdaptor, CodecPreferencesAreRefusedForForeignCodecsAndByTheSimulatedEngine) {
  PeerConnection pc(config());
  pc.addTrack(testVideoTrack(), {"s"});
  auto wrongKind = wait<Done>([&](auto cb) {
    pc.getTransceivers()[0]->setCodecPreferences({{"audio/opus", 48000, 2, ""}}, cb);
  });
  EXPECT_FALSE(wrongKind.ok());

  PeerConnection::Options refusing;
  refusing.refuseCodecPreferences = true;
  PeerConnection old(config(), refusing);
  old.addTrack(testVideoTrack(), {"s"});
  auto refused = wait<Done>([&](auto cb) {
    old.getTransceivers()[0]->setCodecPreferences(PeerConnection::senderCapabilities("video").codecs, cb);
  });
  EXPECT_FALSE(refused.ok());
  EXPECT_NE(refused.error.find("not supported"), std::string::npos);
  // The engine's own defaults still give a complete offer.
  const auto offer = offerOf(old);
  EXPECT_NE(offer.sdp.find("H264/90000"), std::string::npos);
  EXPECT_NE(offer.sdp.find("VP8/90000"), std::string::npos);
}

TEST(WebRtcAdaptor, DataChannelKeepsLabelAndIdAndIsOfferedAsApplicationSection) {
  PeerConnection pc(config());
  DataChannelInit init;
  init.ordered = true;
  init.protocol = "sctp";
  init.id = 1;
  auto dc = pc.createDataChannel("pc-dc", init);
  ASSERT_TRUE(dc);
  EXPECT_EQ(dc->label(), "pc-dc");
  EXPECT_EQ(dc->state(), DataChannelState::Connecting);
  EXPECT_FALSE(dc->send("too early"));
  const auto offer = offerOf(pc);
  EXPECT_NE(offer.sdp.find("m=application"), std::string::npos) << offer.sdp;
}

TEST(WebRtcAdaptor, DataChannelOptionsOfBothUsesAreAccepted) {
  struct Case {
    const char* label;
    DataChannelInit init;
  };
  DataChannelInit screenShare;  // ordered, no limits, "sctp", id 1
  screenShare.protocol = "sctp";
  screenShare.id = 1;
  DataChannelInit sfu;  // ordered, at most 30 retransmissions, "sctp", id 0
  sfu.maxRetransmits = 30;
  sfu.protocol = "sctp";
  sfu.id = 0;
  DataChannelInit lifetime;
  lifetime.ordered = false;
  lifetime.maxPacketLifeTime = 500;
  for (const auto& c : {Case{"pc-dc", screenShare}, Case{"ion-sfu", sfu}, Case{"touch", lifetime}}) {
    PeerConnection pc(config());
    auto dc = pc.createDataChannel(c.label, c.init);
    ASSERT_TRUE(dc) << c.label;
    EXPECT_EQ(dc->label(), c.label);
    EXPECT_EQ(dc->ordered(), c.init.ordered) << c.label;
    EXPECT_EQ(dc->maxRetransmits(), c.init.maxRetransmits) << c.label;
    EXPECT_EQ(dc->maxPacketLifeTime(), c.init.maxPacketLifeTime) << c.label;
    EXPECT_EQ(dc->protocol(), c.init.protocol) << c.label;
  }
}

TEST(WebRtcAdaptor, OperationsOnAClosedConnectionFailOnTheQtThread) {
  PeerConnection pc(config());
  pc.close();
  EXPECT_TRUE(pc.closed());
  auto offer = wait<SessionDescription>([&](auto cb) { pc.createOffer(cb); });
  EXPECT_FALSE(offer.ok());
  auto stats = wait<std::vector<StatsReport>>([&](auto cb) { pc.getStats(cb); });
  EXPECT_FALSE(stats.ok());
  EXPECT_THROW(pc.createDataChannel("x", {}), WebRtcError);
  pc.close();  // twice is harmless
}

TEST(WebRtcAdaptor, UnreadableRemoteDescriptionIsAnErrorNotACrash) {
  PeerConnection pc(config());
  auto bad = wait<Done>([&](auto cb) { pc.setRemoteDescription({"this is not sdp", "offer"}, cb); });
  EXPECT_FALSE(bad.ok());
  auto badType = wait<Done>([&](auto cb) { pc.setRemoteDescription({"v=0\r\n", "Offer"}, cb); });
  EXPECT_FALSE(badType.ok());
  EXPECT_NE(badType.error.find("Offer"), std::string::npos);
}

TEST(WebRtcAdaptor, TurnAndStunServersAreAcceptedFromTheConfiguration) {
  // Credentials with reserved characters must not break the TURN URI.
  nlohmann::json cfg = {
      {"iceServers",
       {{{"urls", {"stun:stun.example.org:3478"}}},
        {{"urls", {"turn:turn.example.org:3478?transport=udp"}}, {"username", "u@x:1"}, {"credential", "p/w:d@"}}}},
      {"sdpSemantics", "unified-plan"}};
  PeerConnection pc(cfg);
  gchar* stun = nullptr;
  g_object_get(internal::webrtcbinOf(pc), "stun-server", &stun, nullptr);
  EXPECT_EQ(takeString(stun), "stun://stun.example.org:3478");
  IceServer turn{{"turn:turn.example.org:3478?transport=udp"}, "u@x:1", "p/w:d@"};
  EXPECT_EQ(iceServerUri(turn.urls[0], turn), "turn://u%40x%3A1:p%2Fw%3Ad%40@turn.example.org:3478?transport=udp");
  IceServer tls{{"turns:turn.example.org:443?transport=tcp"}, std::nullopt, std::nullopt};
  EXPECT_EQ(iceServerUri(tls.urls[0], tls), "turns://turn.example.org:443?transport=tcp");
}

TEST(WebRtcAdaptor, CaptureConstraintsAreReadFromTheConstraintMap) {
  nlohmann::json c = {
      {"audio", {{"autoGainControl", false}}},
      {"video",
       {{"deviceId", {{"exact", "0"}}}, {"mandatory", {{"frameRate", 15.0}}}, {"width", 1280}, {"height", 720}}}};
  const auto parsed = DisplayMediaConstraints::fromJson(c);
  EXPECT_EQ(parsed.deviceId, "0");
  EXPECT_DOUBLE_EQ(parsed.frameRate, 15.0);
  EXPECT_EQ(parsed.width, 1280);
  EXPECT_EQ(parsed.height, 720);
  EXPECT_TRUE(parsed.audio);
  c["audio"] = false;
  EXPECT_FALSE(DisplayMediaConstraints::fromJson(c).audio);
}

// The capture size is the largest picture to send: a smaller source goes at its own
// size, a larger one is scaled down with its aspect kept, never padded with bars.
TEST(WebRtcAdaptor, TheCaptureSizeIsALimitThatKeepsTheSourcesAspect) {
  struct Case {
    const char* name;
    int sourceWidth, sourceHeight, maxWidth, maxHeight;
    CaptureSize expected;
  };
  const Case cases[] = {
      {"a window smaller than the limit", 800, 600, 1920, 1080, {800, 600}},
      {"odd sizes are made even", 801, 603, 1920, 1080, {800, 602}},
      {"a screen of exactly the limit", 1920, 1080, 1920, 1080, {1920, 1080}},
      {"a 16:10 screen above the limit", 2560, 1600, 1920, 1080, {1728, 1080}},
      {"a 5:4 screen, taller than the limit", 1280, 1024, 1920, 1080, {1280, 1024}},
      {"a 5:4 screen under a 720p quality change", 1280, 1024, 1280, 720, {900, 720}},
      {"a wide window under 720p", 3000, 500, 1280, 720, {1280, 214}},
      {"a portrait monitor", 1080, 1920, 1920, 1080, {608, 1080}},
      {"a window that fits 720p is kept", 800, 600, 1280, 720, {800, 600}},
      {"an unmapped window (no size) takes the limit", 0, 0, 1280, 720, {1280, 720}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fitCaptureSize(c.sourceWidth, c.sourceHeight, c.maxWidth, c.maxHeight), c.expected);
  }
}

TEST(WebRtcAdaptor, AnErrorInAPostedEventIsLoggedAndTheLoopGoesOn) {
  int ran = 0;
  internal::postToQt([] { throw WebRtcError("engine event failed"); });
  internal::postToQt([&] { ++ran; });
  ASSERT_TRUE(waitUntil([&] { return ran == 1; }, std::chrono::seconds(5)));
}
