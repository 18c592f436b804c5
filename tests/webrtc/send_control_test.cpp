// The send path's decisions, driven with hand-built packets and a made-up clock:
// what leaves, what waits, what is dropped, and what the encoder is told.
#include "webrtc/internal/send_control.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace lumora::webrtc;
using namespace lumora::webrtc::internal;

namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, uint16_t(v >> 16));
  put16(b, uint16_t(v));
}

// An RTP packet; `extension`: the one-byte-header extension block's elements
// (without the 0xBEDE header, padded here to whole words).
Bytes rtp(uint8_t pt, uint16_t seq, uint32_t ssrc, Bytes extension = {}, int csrcs = 0, size_t payload = 1000) {
  Bytes b;
  b.push_back(uint8_t(0x80 | (extension.empty() ? 0 : 0x10) | csrcs));
  b.push_back(pt);
  put16(b, seq);
  put32(b, 12345);
  put32(b, ssrc);
  for (int i = 0; i < csrcs; ++i) put32(b, 0x1000 + i);
  if (!extension.empty()) {
    while (extension.size() % 4) extension.push_back(0);
    put16(b, 0xBEDE);
    put16(b, uint16_t(extension.size() / 4));
    b.insert(b.end(), extension.begin(), extension.end());
  }
  b.resize(b.size() + payload, 0xAB);
  return b;
}

// The transport-wide sequence element: id, length 2 (encoded as 1), the number.
Bytes twcc(uint16_t seq, int id = transportCcExtensionId) {
  return {uint8_t(id << 4 | 1), uint8_t(seq >> 8), uint8_t(seq)};
}

Bytes reportBlock(uint32_t ssrc, uint8_t fractionLost, uint32_t lsr, uint32_t dlsr, uint32_t highestSequence = 5000) {
  Bytes b;
  put32(b, ssrc);
  b.push_back(fractionLost);
  b.insert(b.end(), {0, 0, 3});
  put32(b, highestSequence);
  put32(b, 10);  // jitter
  put32(b, lsr);
  put32(b, dlsr);
  return b;
}

Bytes receiverReport(const std::vector<Bytes>& blocks) {
  Bytes b{uint8_t(0x80 | blocks.size()), 201};
  put16(b, uint16_t(1 + blocks.size() * 6));
  put32(b, 0xD15B1A7);
  for (const auto& block : blocks) b.insert(b.end(), block.begin(), block.end());
  return b;
}

Bytes senderReport(uint32_t ntpSeconds, uint32_t ntpFraction, const std::vector<Bytes>& blocks = {}) {
  Bytes b{uint8_t(0x80 | blocks.size()), 200};
  put16(b, uint16_t(6 + blocks.size() * 6));
  put32(b, 0x5E4D);
  put32(b, ntpSeconds);
  put32(b, ntpFraction);
  put32(b, 90000);  // RTP time
  put32(b, 10);     // packets
  put32(b, 10000);  // octets
  for (const auto& block : blocks) b.insert(b.end(), block.begin(), block.end());
  return b;
}

Bytes sdes() {
  Bytes b{0x81, 202};
  put16(b, 2);
  put32(b, 0xD15B1A7);
  b.insert(b.end(), {1, 1, 'x', 0});
  return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// REMB FCI: "REMB", one SSRC, exponent and mantissa, the SSRC.
Bytes remb(int64_t bps) {
  int exponent = 0;
  while ((bps >> exponent) > 0x3FFFF) ++exponent;
  const uint32_t mantissa = uint32_t(bps >> exponent);
  Bytes b{'R', 'E', 'M', 'B', 1, uint8_t(exponent << 2 | mantissa >> 16), uint8_t(mantissa >> 8), uint8_t(mantissa)};
  put32(b, 0xAAAA);
  return b;
}

constexpr uint32_t videoSsrc = 0xCAFE;
constexpr int videoPt = 96, rtxPt = 97;

}  // namespace

TEST(SendControlParsing, RtpPacketsAndTheTransportSequence) {
  struct Case {
    const char* name;
    Bytes packet;
    std::optional<uint16_t> sequence;  // transport-wide
  };
  const Case cases[] = {
      {"no extension", rtp(96, 7, 1), std::nullopt},
      {"only element", rtp(96, 7, 1, twcc(0xFFFE)), 0xFFFE},
      {"after padding and another element",
       rtp(96, 7, 1, concat({Bytes{0, 0, uint8_t(2 << 4 | 2), 1, 2, 3}, twcc(42)})), 42},
      {"with CSRCs", rtp(96, 7, 1, twcc(9), 2), 9},
      {"another id", rtp(96, 7, 1, twcc(9, 5)), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto info = parseRtpPacket(c.packet, transportCcExtensionId);
    ASSERT_TRUE(info) << c.name;
    EXPECT_EQ(info->payloadType, 96) << c.name;
    EXPECT_EQ(info->sequence, 7) << c.name;
    EXPECT_EQ(info->ssrc, 1u) << c.name;
    EXPECT_EQ(info->sizeBytes, int(c.packet.size())) << c.name;
    EXPECT_EQ(info->transportSequence, c.sequence) << c.name;
  }

  // Two-byte-header extensions (0x1000) are not read as one-byte ones.
  Bytes twoByte = rtp(96, 7, 1, twcc(5));
  twoByte[12] = 0x10;
  twoByte[13] = 0x00;
  EXPECT_EQ(parseRtpPacket(twoByte, transportCcExtensionId)->transportSequence, std::nullopt);

  // Anything that is not a whole RTP packet is refused, not read past its end.
  Bytes version1 = rtp(96, 7, 1);
  version1[0] = 0x40;
  Bytes extensionPastTheEnd = rtp(96, 7, 1, twcc(5), 0, 0);
  extensionPastTheEnd[15] = 40;  // claims 40 words
  Bytes csrcsPastTheEnd = rtp(96, 7, 1, {}, 0, 0);
  csrcsPastTheEnd[0] |= 0x0F;
  for (const auto& bad : {Bytes(11, 0x80), version1, extensionPastTheEnd, csrcsPastTheEnd})
    EXPECT_FALSE(parseRtpPacket(bad, transportCcExtensionId));
}

TEST(SendControlParsing, WhichPacketsStartAKeyframe) {
  struct Case {
    const char* codec;
    Bytes payload;
    bool starts;
  };
  const Case cases[] = {
      {"H264", {0x65, 0x88}, true},                    // IDR slice
      {"H264", {0x67, 0x42}, true},                    // sequence parameter set
      {"H264", {0x41, 0x9a}, false},                   // non-IDR slice
      {"H264", {0x18, 0x00, 0x0a, 0x67, 0x42}, true},  // STAP-A opening with the SPS
      {"H264", {0x18, 0x00, 0x0a, 0x41, 0x9a}, false},
      {"H264", {0x7c, 0x85, 0x88}, true},   // FU-A, start of an IDR slice
      {"H264", {0x7c, 0x05, 0x88}, false},  // FU-A, middle of it
      {"H264", {0x7c, 0x81, 0x9a}, false},  // FU-A, start of a non-IDR slice
      {"H264", {}, false},
      {"VP8", {0x10, 0x50}, true},                          // S, partition 0, P bit clear
      {"VP8", {0x10, 0x51}, false},                         // P bit set
      {"VP8", {0x00, 0x50}, false},                         // not a partition's start
      {"VP8", {0x90, 0x80, 0x81, 0x23, 0x50}, true},        // X, I with a 15-bit picture id
      {"VP8", {0x90, 0xe0, 0x05, 0x07, 0x20, 0x50}, true},  // X, I (7-bit), L, T
      {"VP8", {0x90, 0xe0, 0x05, 0x07, 0x20, 0x51}, false},
      {"VP8", {0x90, 0x80}, false},  // truncated
      {"VP9", {0x88}, true},         // I, B
      {"VP9", {0xc8}, false},        // I, P, B
      {"VP9", {0x80}, false},        // not a frame's start
      {"PCMU", {0x65}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(startsKeyframe(c.codec, c.payload), c.starts)
        << c.codec << " " << (c.payload.empty() ? -1 : int(c.payload[0]));
  }
}

TEST(SendControlParsing, ReportBlocksAndSenderReportStamps) {
  const Bytes rr = receiverReport({reportBlock(0x1111, 10, 1, 2), reportBlock(videoSsrc, 64, 0x00AB00CD, 6553)});
  const auto block = findReportBlock(concat({rr, sdes()}), videoSsrc);
  ASSERT_TRUE(block);
  EXPECT_DOUBLE_EQ(block->fractionLost, 0.25);
  EXPECT_EQ(block->lastSenderReport, 0x00AB00CDu);
  EXPECT_EQ(block->delaySinceLastSenderReport, 6553u);
  EXPECT_FALSE(findReportBlock(rr, 0x2222));

  // A sender report carries report blocks after its sender info.
  const Bytes sr = senderReport(0x12345678, 0x9ABCDEF0, {reportBlock(videoSsrc, 128, 7, 8)});
  ASSERT_TRUE(findReportBlock(sr, videoSsrc));
  EXPECT_DOUBLE_EQ(findReportBlock(sr, videoSsrc)->fractionLost, 0.5);
  EXPECT_EQ(senderReportStamps(concat({sr, sdes()})), std::vector<uint32_t>{0x56789ABC});
  EXPECT_TRUE(senderReportStamps(rr).empty());

  // A block cut short is not read.
  Bytes cut = rr;
  cut.resize(cut.size() - 10);
  cut[3] = uint8_t((cut.size() / 4) - 1);
  EXPECT_FALSE(findReportBlock(cut, videoSsrc));
}

TEST(SendControlGates, EncoderRateChangesAreHeldBackUnlessLarge) {
  struct Step {
    int64_t atMs;
    int target;
    std::optional<int> applied;
  };
  const Step steps[] = {
      {0, 800'000, 800'000},        // the first always
      {50, 820'000, {}},            // small, too soon
      {150, 700'000, 700'000},      // more than a tenth down: at once
      {200, 720'000, {}},           // small, too soon after the last
      {360, 720'000, 720'000},      // 200 ms later
      {370, 720'000, {}},           // unchanged
      {380, 1'000'000, 1'000'000},  // large step up
  };
  EncoderRateGate gate;
  for (const auto& s : steps) EXPECT_EQ(gate.offer(s.atMs * 1000, s.target), s.applied) << "at " << s.atMs << " ms";
  EXPECT_EQ(gate.appliedBps(), 1'000'000);
}

// An encoder that gives `efficiency` of what it is asked, up to what the screen
// has to send, one picture every 40 ms; the request steps at given times.
TEST(SendControlGates, EncoderOutputIsBroughtToTheTarget) {
  struct Phase {
    int64_t fromMs;
    int wantedBps;
    double efficiency;
    int contentBps;  // the most the picture needs
  };
  struct Case {
    const char* name;
    std::vector<Phase> phases;
    int64_t checkFromMs;          // from here on, every second's output...
    double atLeast, atMost;       // ...over what is wanted
    double maxFactorAtEnd = 1.4;  // and the factor where the run ends
  };
  const Case cases[] = {
      {"a busy screen that x264 undershoots", {{0, 1'000'000, 0.8, 10'000'000}}, 6'000, 0.95, 1.03},
      {"after a cut the output follows the new request",
       {{0, 1'000'000, 0.8, 10'000'000}, {8'000, 600'000, 0.8, 10'000'000}},
       12'000,
       0.95,
       1.03},
      // Little to send says nothing about the encoder: no winding up...
      {"a still screen", {{0, 1'000'000, 0.8, 300'000}}, 0, 0, 0.31, 1.0},
      // ...so that the screen getting busy does not overshoot.
      {"a still screen getting busy",
       {{0, 1'000'000, 0.8, 300'000}, {10'000, 1'000'000, 0.8, 10'000'000}},
       10'000,
       0,
       1.0},
      // An encoder that suddenly gives all it is asked: one second over, then back.
      {"a wound-up factor and an encoder that stops undershooting",
       {{0, 1'000'000, 0.75, 10'000'000}, {10'000, 1'000'000, 1.0, 10'000'000}},
       11'000,
       0.9,
       1.03,
       1.05},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderOutputCorrection correction;
    auto phaseAt = [&](int64_t ms) {
      Phase p = c.phases.front();
      for (const Phase& q : c.phases)
        if (q.fromMs <= ms) p = q;
      return p;
    };
    double bitsThisSecond = 0;
    for (int64_t ms = 0; ms < 20'000; ++ms) {
      const Phase p = phaseAt(ms);
      if (ms % 100 == 0) correction.onWanted(ms * 1000, p.wantedBps);
      if (ms % 40 == 0) {
        const double bps = std::min(p.efficiency * p.wantedBps * correction.factor(), double(p.contentBps));
        const int bytes = int(bps / 25 / 8);
        correction.onEncoded(ms * 1000, bytes);
        bitsThisSecond += bytes * 8.0;
      }
      if (ms % 1000 == 999) {
        const double share = bitsThisSecond / p.wantedBps;
        if (ms >= c.checkFromMs && phaseAt(ms - 999).wantedBps == p.wantedBps) {
          EXPECT_GE(share, c.atLeast) << "second ending at " << ms << " ms";
          EXPECT_LE(share, c.atMost) << "second ending at " << ms << " ms";
        }
        bitsThisSecond = 0;
      }
    }
    EXPECT_LE(correction.factor(), c.maxFactorAtEnd);
  }
}

TEST(SendControlGates, KeyframesAtMostOncePerSecond) {
  KeyframeGate gate;
  EXPECT_TRUE(gate.allow(0));
  EXPECT_FALSE(gate.allow(500'000));
  EXPECT_FALSE(gate.allow(999'999));
  EXPECT_TRUE(gate.allow(1'000'000));
  EXPECT_FALSE(gate.allow(1'200'000));
}

TEST(SendControlGates, DegradationByPreference) {
  struct Case {
    DegradationPreference preference;
    int target;
    Adaptation expected;
  };
  const Case cases[] = {
      {DegradationPreference::Disabled, 200'000, {0, 0}},
      {DegradationPreference::MaintainResolution, 2'000'000, {0, 0}},
      {DegradationPreference::MaintainResolution, 900'000, {15, 0}},
      {DegradationPreference::MaintainResolution, 200'000, {5, 0}},
      {DegradationPreference::MaintainFramerate, 900'000, {0, 720}},
      {DegradationPreference::MaintainFramerate, 500'000, {0, 540}},
      {DegradationPreference::MaintainFramerate, 200'000, {0, 360}},
      {DegradationPreference::Balanced, 1'500'000, {0, 0}},
      {DegradationPreference::Balanced, 500'000, {15, 540}},
  };
  for (const auto& c : cases) {
    const auto a = adaptationFor(c.preference, c.target);
    EXPECT_EQ(a.maxFrameRate, c.expected.maxFrameRate) << int(c.preference) << " at " << c.target;
    EXPECT_EQ(a.maxHeight, c.expected.maxHeight) << int(c.preference) << " at " << c.target;
  }
}

namespace {

// A controller with its effects recorded.
struct Controlled {
  std::vector<int> bitrates;
  std::vector<Adaptation> adaptations;
  int keyframes = 0;
  SendControl control;

  explicit Controlled(SendControl::Settings settings = {})
      : control(settings, SendControl::Effects{[this](int bps) { bitrates.push_back(bps); },
                                               [this](const Adaptation& a) { adaptations.push_back(a); },
                                               [this] { ++keyframes; }}) {
    control.setPayloadTypes({videoPt}, {rtxPt});
  }
};

}  // namespace

TEST(SendControl, RetransmissionsStayWithinTheirShareOfTheTarget) {
  Controlled c;
  const int target = c.control.targetBps();
  ASSERT_GT(target, 0);
  // A display asking for every packet again, ten times over, for two seconds.
  int64_t rtxBytes = 0, mediaBytes = 0;
  uint16_t seq = 0;
  for (int64_t t = 0; t < 2'000'000; t += 1'000) {
    const Bytes media = rtp(videoPt, seq, videoSsrc, twcc(seq), 0, 200);
    ASSERT_TRUE(c.control.onPacketLeaving(t, media)) << "media is never held back here";
    mediaBytes += int64_t(media.size());
    for (int i = 0; i < 10; ++i) {
      const Bytes repair = rtp(rtxPt, uint16_t(seq + i), videoSsrc + 1, {}, 0, 1000);
      if (c.control.onPacketLeaving(t, repair)) rtxBytes += int64_t(repair.size());
    }
    ++seq;
  }
  const double rtxBps = double(rtxBytes) * 8 / 2.0;
  const double share = SendControl::Settings{}.retransmitShare;
  EXPECT_GT(rtxBps, 0.5 * share * target) << "repair still goes";
  EXPECT_LE(rtxBps, 1.1 * share * target);
  const auto f = c.control.figures(2'000'000);
  EXPECT_GT(f.retransmissionsDropped, 0u);
  EXPECT_GT(f.retransmitBps, 0);
  EXPECT_LT(f.retransmitBps, f.sentBps);
  // What the repairs take of the link is not the encoder's to spend.
  ASSERT_FALSE(c.bitrates.empty());
  EXPECT_LE(c.bitrates.back(), target - 0.8 * f.retransmitBps);
  EXPECT_GE(c.bitrates.back(), target / 2);
}

TEST(SendControl, PacesAPictureInsteadOfSendingItAsOneBurst) {
  Controlled c;
  const Bytes packet = rtp(videoPt, 1, videoSsrc, {}, 0, 1188);
  ASSERT_EQ(packet.size(), 1200u);
  const SendControl::Settings settings;
  // A picture of `packets` packets, all queued at `start`: how long until the last
  // leaves, and how many left at once.
  auto pacePicture = [&](int64_t start, int packets) {
    int64_t now = start;
    int immediately = 0;
    for (int i = 0; i < packets; ++i) {
      for (;;) {
        const auto wait = c.control.pace(now, packet, 0);
        EXPECT_TRUE(wait) << "fresh packets are never dropped";
        if (!wait || *wait == 0) break;
        now += *wait;
      }
      if (now == start) ++immediately;
    }
    return std::pair(now - start, immediately);
  };
  auto expectedUs = [](int packets, double bps) { return packets * 1200 * 8.0 / bps * 1e6; };
  // A 120 kB keyframe: 100 packets.
  const auto [took, immediately] = pacePicture(0, 100);
  EXPECT_LE(immediately, 5) << "only a small burst leaves at once";
  const double paced = c.control.targetBps() * settings.pacingFactor;
  EXPECT_GT(took, 0.8 * expectedUs(100, paced));
  EXPECT_LT(took, 1.2 * expectedUs(100, paced));

  // Right after a sharp cut, at the target itself; later at the pacing factor again.
  c.control.onFeedback(2'000'000, 206, 15, remb(300'000));
  ASSERT_EQ(c.control.targetBps(), 300'000);
  const auto afterCut = pacePicture(2'000'000, 20).first;
  EXPECT_GT(afterCut, 0.7 * expectedUs(20, 300'000)) << "the first few leave at once";
  const int64_t later = 2'000'000 + settings.targetPacingAfterCutUs + 100'000;
  c.control.tick(later);
  const auto afterThat = pacePicture(later, 20).first;
  EXPECT_LT(afterThat, 1.2 * expectedUs(20, 300'000 * settings.pacingFactor));
}

TEST(SendControl, StalePicturesAreDroppedWithOneKeyframeRequestPerRun) {
  Controlled c;
  const int64_t stale = SendControl::Settings{}.maxPacketAgeUs + 1;
  const Bytes packet = rtp(videoPt, 1, videoSsrc);
  EXPECT_EQ(c.control.pace(0, packet, 10'000), 0);
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(c.control.pace(1000 + i, packet, stale));
  EXPECT_EQ(c.keyframes, 1);
  EXPECT_EQ(c.control.figures(2000).staleDropped, 20u);
  // Fresh pictures again, then a second congestion: a second request.
  EXPECT_TRUE(c.control.pace(3'000'000, packet, 10'000));
  EXPECT_FALSE(c.control.pace(3'000'100, packet, stale));
  EXPECT_EQ(c.keyframes, 2);
}

TEST(SendControl, TheReceiversEstimateCapsTheEncoder) {
  Controlled c;
  c.control.tick(0);
  ASSERT_FALSE(c.bitrates.empty());
  EXPECT_EQ(c.bitrates.back(), SendControl::Settings{}.limits.startBps);
  c.control.onFeedback(100'000, 206, 15, remb(400'000));
  EXPECT_LE(c.control.targetBps(), 400'000);
  ASSERT_FALSE(c.bitrates.empty());
  EXPECT_EQ(c.bitrates.back(), c.control.targetBps()) << "a large drop reaches the encoder at once";
  EXPECT_EQ(c.control.figures(100'000).rembReports, 1u);
  // Other feedback (a NACK: RTPFB FMT 1) leaves the estimate alone.
  const int before = c.control.targetBps();
  c.control.onFeedback(150'000, 205, 1, Bytes{0, 1, 0, 0});
  EXPECT_EQ(c.control.targetBps(), before);
}

TEST(SendControl, RoundTripFromOurSenderReportAndTheReceiversReport) {
  Controlled c;
  ASSERT_TRUE(c.control.onPacketLeaving(0, rtp(videoPt, 1, videoSsrc, twcc(1))));  // learns the video's SSRC
  c.control.onRtcpSending(1'000'000, senderReport(0x00001234, 0x56780000));
  // 130 ms later the report comes back; the receiver held it for 50 ms.
  const uint32_t dlsr = uint32_t(0.050 * 65536);
  c.control.onRtcpReceived(1'130'000, receiverReport({reportBlock(videoSsrc, 0, 0x12345678, dlsr)}));
  EXPECT_NEAR(c.control.figures(1'130'000).rttMs, 80.0, 1.0);
  // A report about another stream, or about an SR we never sent, tells nothing.
  Controlled other;
  ASSERT_TRUE(other.control.onPacketLeaving(0, rtp(videoPt, 1, videoSsrc)));
  other.control.onRtcpReceived(100'000, receiverReport({reportBlock(videoSsrc, 0, 0x0BAD0BAD, dlsr)}));
  EXPECT_LT(other.control.figures(100'000).rttMs, 0);
}

TEST(SendControl, DegradationFollowsThePreferenceUnderPressure) {
  Controlled c;
  c.control.setDegradationPreference(DegradationPreference::MaintainFramerate);
  c.control.onFeedback(0, 206, 15, remb(300'000));
  ASSERT_FALSE(c.adaptations.empty());
  EXPECT_EQ(c.adaptations.back(), (Adaptation{0, 360}));
  // Back to Disabled (what the presentation sets): everything as captured.
  c.control.setDegradationPreference(DegradationPreference::Disabled);
  EXPECT_EQ(c.adaptations.back(), (Adaptation{}));
  // With it Disabled, pressure changes only the bitrate.
  const auto count = c.adaptations.size();
  c.control.onFeedback(200'000, 206, 15, remb(200'000));
  EXPECT_EQ(c.adaptations.size(), count);
}

TEST(SendControl, KeyframeRequestsPassTheGate) {
  Controlled c;
  EXPECT_TRUE(c.control.allowKeyframeRequest(0));
  EXPECT_FALSE(c.control.allowKeyframeRequest(300'000));
  EXPECT_TRUE(c.control.allowKeyframeRequest(1'100'000));
  EXPECT_EQ(c.control.figures(1'100'000).keyframeRequestsDropped, 1u);
}

// Without transport-wide feedback, loss comes from the receiver's reports, which it
// also sends with every NACK: each then covers a handful of packets, and one lost
// packet among eight reads 12.5 %.
TEST(SendControl, ReceiverReportLossIsWeighedByThePacketsEachCovers) {
  const struct {
    const char* name;
    int lostEveryNthReport;  // one packet of the report's eight lost
    int lostInEveryReport;
    bool cut;
  } cases[] = {
      {"one packet in fifty lost", 6, 0, false},
      {"a quarter lost", 0, 2, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Controlled c;
    ASSERT_TRUE(c.control.onPacketLeaving(0, rtp(videoPt, 1, videoSsrc)));
    uint32_t highest = 1000;
    int report = 0;
    for (int64_t now = 0; now < 6'000'000; now += 30'000, ++report) {
      if (now % 1'000'000 == 0) c.control.onFeedback(now, 206, 15, remb(2'000'000));
      highest += 8;
      int lost = k.lostInEveryReport;
      if (k.lostEveryNthReport > 0 && report % k.lostEveryNthReport == 0) lost = 1;
      const auto fraction = uint8_t(256 * lost / 8);
      c.control.onRtcpReceived(now, receiverReport({reportBlock(videoSsrc, fraction, 0, 0, highest)}));
      c.control.tick(now);
    }
    if (k.cut)
      EXPECT_LE(c.control.targetBps(), 1'200'000);
    else
      EXPECT_GE(c.control.targetBps(), 1'900'000);
  }
}

namespace {

// Transport-wide feedback FCI: from `base`, `received` packets that arrived 1 ms apart,
// then `lost` that did not.
Bytes transportFeedback(uint16_t base, uint16_t received, uint16_t lost, uint8_t count) {
  Bytes b;
  put16(b, base);
  put16(b, uint16_t(received + lost));
  b.insert(b.end(), {0, 0, 1, count});     // reference time 64 ms, feedback count
  put16(b, uint16_t(1 << 13 | received));  // run of "received, small delta"
  if (lost > 0) put16(b, lost);            // run of "not received"
  b.insert(b.end(), received, 4);          // 4 × 250 µs
  while (b.size() % 4) b.push_back(0);
  return b;
}

}  // namespace

// Repairs leave with transport-wide sequence numbers of their own; what the display
// says about them is about the same link as the media.
TEST(SendControl, RetransmissionsCountInTheTransportFeedback) {
  Controlled c;
  uint16_t transportSeq = 0;
  for (uint16_t i = 0; i < 50; ++i, ++transportSeq)
    ASSERT_TRUE(c.control.onPacketLeaving(i * 1000, rtp(videoPt, i, videoSsrc, twcc(transportSeq))));
  for (uint16_t i = 0; i < 50; ++i, ++transportSeq)
    c.control.onPacketLeaving(50'000 + i * 20'000, rtp(rtxPt, i, videoSsrc + 1, twcc(transportSeq), 0, 200));
  ASSERT_EQ(c.control.figures(1'100'000).retransmissionsDropped, 0u) << "the repairs must all have left";
  // The media arrived, every repair was lost.
  c.control.onFeedback(1'100'000, 205, 15, transportFeedback(0, 50, 50, 0));
  EXPECT_NEAR(c.control.figures(1'100'000).lossFraction, 0.5, 0.01);
}

TEST(SendControl, RefusedRepairsBringAKeyframeAtMostTwicePerSecond) {
  Controlled c;
  // A storm of NACKs: far more repairs than their budget.
  int64_t now = 0;
  auto storm = [&](int64_t until) {
    for (; now < until; now += 1'000) c.control.onPacketLeaving(now, rtp(rtxPt, uint16_t(now), videoSsrc + 1));
  };
  // Not with the first refusals: the feedback about the loss behind them has yet to
  // lower the encoder's rate, and this keyframe would be encoded at the old one.
  storm(100'000);
  EXPECT_EQ(c.keyframes, 0);
  storm(200'000);
  EXPECT_EQ(c.keyframes, 1);
  storm(2'500'000);
  const auto f = c.control.figures(now);
  EXPECT_GT(f.retransmissionsDropped, 1000u);
  EXPECT_EQ(c.keyframes, 5);  // at 0.15, 0.65, 1.15, 1.65 and 2.15 s
  EXPECT_EQ(f.repairKeyframes, 5u);
  // A refusal while the gate is shut still brings its keyframe when it opens: the
  // display stops asking after a few tries.
  Controlled once;
  const auto refuseBurst = [&](int64_t at) {
    for (int i = 0; i < 20; ++i) once.control.onPacketLeaving(at, rtp(rtxPt, uint16_t(at / 1000 + i), 7));
  };
  refuseBurst(0);
  once.control.tick(160'000);
  EXPECT_EQ(once.keyframes, 1);
  refuseBurst(300'000);
  for (int64_t t = 310'000; t < 640'000; t += 10'000) once.control.tick(t);
  EXPECT_EQ(once.keyframes, 1);
  for (int64_t t = 640'000; t < 2'000'000; t += 10'000) once.control.tick(t);
  EXPECT_EQ(once.keyframes, 2);
  // Repairs within their budget bring none.
  Controlled calm;
  for (now = 0; now < 2'000'000; now += 100'000) calm.control.onPacketLeaving(now, rtp(rtxPt, uint16_t(now), 7));
  EXPECT_EQ(calm.control.figures(now).retransmissionsDropped, 0u);
  EXPECT_EQ(calm.keyframes, 0);
}

namespace {

// An H.264 packet of the picture at `timestamp` with the given payload's first bytes.
Bytes media(uint16_t seq, Bytes payload, uint32_t timestamp = 1000) {
  Bytes b = rtp(videoPt, seq, videoSsrc, {}, 0, 0);
  for (int i = 0; i < 4; ++i) b[4 + i] = uint8_t(timestamp >> (24 - 8 * i));
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}
const Bytes deltaSlice{0x41, 0x9a};
const Bytes keyframeStart{0x78, 0x00, 0x02, 0x67, 0x42};  // STAP-A: SPS, ...
const Bytes sliceMiddle{0x7c, 0x05, 0x88};                // FU-A, neither start nor end

// A retransmission (RFC 4588) of `original`.
Bytes repair(uint16_t original) {
  Bytes b = rtp(rtxPt, original, videoSsrc + 1, {}, 0, 0);
  put16(b, original);
  b.resize(b.size() + 200, 0xAB);
  return b;
}

}  // namespace

TEST(SendControl, RepairsFromBeforeTheLastKeyframeAreNotSent) {
  Controlled c;
  c.control.setPayloadTypes({videoPt}, {rtxPt}, "H264");
  int64_t now = 0;
  // Sequence numbers wrap inside the run: the comparison must follow them.
  for (uint16_t seq = 65530; seq != 4; ++seq) c.control.onPacketLeaving(now += 1'000, media(seq, deltaSlice));
  EXPECT_TRUE(c.control.onPacketLeaving(now += 1'000, repair(65532))) << "no keyframe yet: every repair counts";
  // A keyframe as x264 sends it: its parameter sets, then one IDR slice per thread,
  // each starting a packet that reads as a keyframe's start.
  c.control.onPacketLeaving(now += 1'000, media(4, keyframeStart, 2000));
  c.control.onPacketLeaving(now += 1'000, media(5, {0x7c, 0x85, 0x88}, 2000));  // FU-A: IDR start
  c.control.onPacketLeaving(now += 1'000, media(6, {0x7c, 0x45, 0x88}, 2000));  // ... its end
  c.control.onPacketLeaving(now += 1'000, media(7, {0x7c, 0x85, 0x88}, 2000));  // the next slice
  for (int i = 0; i < 50; ++i) {
    EXPECT_FALSE(c.control.onPacketLeaving(now += 1'000, repair(65533)));
    EXPECT_FALSE(c.control.onPacketLeaving(now += 1'000, repair(3)));
  }
  for (uint16_t seq = 4; seq <= 7; ++seq)
    EXPECT_TRUE(c.control.onPacketLeaving(now += 1'000, repair(seq))) << "the keyframe's own packet " << seq;
  // The next keyframe makes the previous one's packets obsolete in turn.
  c.control.onPacketLeaving(now += 1'000, media(8, deltaSlice, 3000));
  c.control.onPacketLeaving(now += 1'000, media(9, {0x65, 0x88}, 4000));  // a single IDR unit
  EXPECT_FALSE(c.control.onPacketLeaving(now += 1'000, repair(7)));
  EXPECT_TRUE(c.control.onPacketLeaving(now += 1'000, repair(9)));
  c.control.tick(now += 1'000'000);
  // Not refusals of the budget: no keyframe asked for them, none counted.
  EXPECT_EQ(c.control.figures(now).retransmissionsDropped, 0u);
  EXPECT_EQ(c.keyframes, 0);
}

// After a repair is refused, the display cannot decode any picture until the keyframe
// that replaces it: those pictures wait at the pacer's door and are dropped, so that
// the bottleneck's queue is empty when the keyframe comes.
TEST(SendControl, PicturesTheDisplayCannotDecodeGiveWayToTheRepairKeyframe) {
  const SendControl::Settings settings;
  struct Fixture {
    Controlled c;
    int64_t now = 0;
    uint16_t seq = 100;
    Fixture() { c.control.setPayloadTypes({videoPt}, {rtxPt}, "H264"); }
    bool paced(const Bytes& payload, uint32_t timestamp) {
      return c.control.pace(now += 1'000, media(seq++, payload, timestamp), 0).has_value();
    }
    // Far more repairs than their budget: some are refused.
    void refuse() {
      const auto before = c.control.figures(now).retransmissionsDropped;
      for (int i = 0; i < 200 && c.control.figures(now).retransmissionsDropped == before; ++i)
        c.control.onPacketLeaving(now, repair(uint16_t(seq - 1)));
      ASSERT_GT(c.control.figures(now).retransmissionsDropped, before);
    }
  };
  {
    SCOPED_TRACE("the keyframe comes");
    Fixture f;
    EXPECT_TRUE(f.paced(deltaSlice, 1000));
    f.refuse();
    EXPECT_FALSE(f.paced(deltaSlice, 2000));
    EXPECT_FALSE(f.paced(sliceMiddle, 2000));
    f.c.control.tick(f.now += settings.repairKeyframeDelayUs);
    EXPECT_EQ(f.c.keyframes, 1);
    EXPECT_FALSE(f.paced(deltaSlice, 3000)) << "encoded before the request reached the encoder";
    EXPECT_TRUE(f.paced(keyframeStart, 4000));
    EXPECT_TRUE(f.paced(sliceMiddle, 4000)) << "the rest of the keyframe";
    EXPECT_TRUE(f.paced(deltaSlice, 5000)) << "and what follows it";
    EXPECT_EQ(f.c.control.figures(f.now).undecodableDropped, 3u);
  }
  {
    SCOPED_TRACE("no keyframe comes");
    Fixture f;
    f.refuse();
    EXPECT_FALSE(f.paced(deltaSlice, 2000));
    f.now += settings.repairKeyframeDelayUs + settings.keyframeLatencyUs;
    EXPECT_TRUE(f.paced(deltaSlice, 3000)) << "not for longer than a keyframe takes";
  }
  {
    SCOPED_TRACE("the keyframe gate is shut");
    Fixture f;
    f.refuse();
    f.c.control.tick(f.now += settings.repairKeyframeDelayUs);
    EXPECT_TRUE(f.paced(keyframeStart, 2000));
    f.now += 100'000;
    f.refuse();
    EXPECT_TRUE(f.paced(deltaSlice, 3000)) << "its keyframe is far off: the repair may still get through";
    // Still waiting for the gate when the next refusals come.
    f.c.control.tick(f.now += settings.repairKeyframeDelayUs);
    EXPECT_EQ(f.c.keyframes, 1);
    f.refuse();
    EXPECT_TRUE(f.paced(deltaSlice, 4000)) << "and still far off";
  }
}

// The display counts what the pacer dropped as lost; the link lost none of it.
TEST(SendControl, PacketsDroppedAtThePacerDoNotReadAsLoss) {
  const struct {
    const char* name;
    bool droppedAtPacer;
  } cases[] = {{"lost on the link", false}, {"dropped at the pacer", true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Controlled c;
    c.control.setPayloadTypes({videoPt}, {rtxPt}, "H264");
    int64_t now = 0;
    c.control.onFeedback(now, 206, 15, remb(2'000'000));
    c.control.tick(now += 1'000'000);
    const int before = c.control.targetBps();
    ASSERT_TRUE(c.control.onPacketLeaving(now, media(1, deltaSlice)));
    c.control.onRtcpReceived(now, receiverReport({reportBlock(videoSsrc, 0, 0, 0, 100)}));
    // Packets 101..200: 40 of them do not arrive.
    const int64_t stale = SendControl::Settings{}.maxPacketAgeUs + 1;
    for (uint16_t seq = 101; seq <= 200; ++seq) {
      const Bytes packet = media(seq, deltaSlice, seq);
      if (seq <= 140 && k.droppedAtPacer) {
        EXPECT_FALSE(c.control.pace(now, packet, stale));
      } else {
        c.control.onPacketLeaving(now, packet);
      }
    }
    c.control.onRtcpReceived(now += 50'000,
                             receiverReport({reportBlock(videoSsrc, uint8_t(256 * 40 / 100), 0, 0, 200)}));
    c.control.tick(now += 100'000);
    if (k.droppedAtPacer)
      EXPECT_EQ(c.control.targetBps(), before);
    else
      EXPECT_LT(c.control.targetBps(), 0.9 * before);
  }
}
