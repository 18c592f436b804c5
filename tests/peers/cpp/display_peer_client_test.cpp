// The C++ client of the display peer, and the codec restriction applied to the SDP
// a real Chromium writes. Runs inside scripts/netns-run.sh (NETNS).
#include "peers/cpp/display_peer_client.h"
#include "remote/codec_capability_selector.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using lumora::remote::CodecCapabilitySelector;
using lumora::test::DisplayPeer;

// Splits at "\n" only, so the "\r" of SDP's CRLF endings stays on each line. Both sides of a
// comparison are split this way, so it does not disturb them.
std::vector<std::string> lines(const std::string& sdp) {
  std::vector<std::string> out;
  std::istringstream in(sdp);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// rfind(prefix, 0) == 0 tests for a prefix. The "m=" line counts as a codec line because it lists
// the payload numbers, which a restriction has to rewrite.
bool isCodecLine(const std::string& line) {
  return line.rfind("m=", 0) == 0 || line.rfind("a=rtpmap:", 0) == 0 || line.rfind("a=fmtp:", 0) == 0 ||
         line.rfind("a=rtcp-fb:", 0) == 0;
}

std::vector<std::string> withoutCodecLines(const std::string& sdp) {
  std::vector<std::string> out;
  for (auto& line : lines(sdp))
    if (!isCodecLine(line)) out.push_back(line);
  return out;
}

// Uses EXPECT because gtest's fatal assertions need a function returning void. A failure therefore
// comes back as an empty string, and the caller decides whether to go on.
std::string makeOffer(DisplayPeer& peer) {
  const auto offer = peer.request({{"type", "makeOffer"}}, {"offer", "error"});
  EXPECT_TRUE(offer.has_value());
  if (!offer) return {};
  EXPECT_EQ(offer->value("type", ""), "offer") << offer->dump();
  return offer->value("sdp", "");
}

TEST(PeersDisplayPeerClient, OfferStatsAndErrorRepliesWithoutASender) {
  DisplayPeer peer;
  ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
  EXPECT_GT(peer.port(), 0);

  const std::string sdp = makeOffer(peer);
  EXPECT_NE(sdp.find("m=video"), std::string::npos);
  EXPECT_NE(sdp.find("a=recvonly"), std::string::npos);
  // An "m=application" section would mean that the offer negotiates a data channel.
  EXPECT_EQ(sdp.find("m=application"), std::string::npos);

  const auto stats = peer.stats();
  ASSERT_TRUE(stats.has_value());
  EXPECT_EQ(stats->value("type", ""), "stats");
  EXPECT_TRUE((*stats)["video"].is_null());
  EXPECT_TRUE((*stats)["dataChannels"].empty());
  EXPECT_EQ(stats->value("connectionState", ""), "new");

  // No connection was made, so there is no data channel to send on; the error has to name "pc-dc".
  const auto noChannel = peer.request({{"type", "sendEvent"}, {"base64", "MhAIAQ=="}}, {"sent", "error"});
  ASSERT_TRUE(noChannel.has_value());
  EXPECT_EQ(noChannel->value("type", ""), "error");
  EXPECT_NE(noChannel->value("message", "").find("pc-dc"), std::string::npos) << noChannel->dump();

  // Only "error" is awaited here, so getting a reply at all is the check.
  const auto unknown = peer.request({{"type", "frobnicate"}}, {"error"});
  ASSERT_TRUE(unknown.has_value());

  const auto badAnswer = peer.request({{"type", "answer"}, {"sdp", "not an sdp"}}, {"error"});
  ASSERT_TRUE(badAnswer.has_value());
  EXPECT_NE(badAnswer->value("message", "").find("answer"), std::string::npos);

  EXPECT_EQ(peer.stop(), 0);
}

TEST(PeersDisplayPeerClient, ChromiumOfferRestrictedToH264KeepsEveryOtherLine) {
  DisplayPeer peer;
  ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
  const std::string sdp = makeOffer(peer);
  ASSERT_FALSE(sdp.empty());

  const auto before = CodecCapabilitySelector(sdp).getCapabilities("video");
  ASSERT_TRUE(before.has_value());
  // The count is taken from the untouched offer, since it depends on the browser. More than one
  // format is needed to show that the restriction keeps all of them and not just the first.
  const size_t h264Formats = before->codecsNamed("h264").size();
  ASSERT_GT(h264Formats, 1u) << "Chromium offers several H.264 profiles";

  const std::string restricted = lumora::remote::restrictToCodec(sdp, "video", "h264");
  const auto after = CodecCapabilitySelector(restricted).getCapabilities("video");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->rtp.size(), h264Formats);
  std::vector<std::string> rtpPayloads;
  for (const auto& entry : after->rtp) {
    EXPECT_EQ(entry.codec, "H264");
    rtpPayloads.push_back(std::to_string(entry.payload));
  }
  // The "m=" line has to list exactly the payloads that still have an rtpmap, in the same order:
  // entries 103 and 107 require {"103", "107"}.
  EXPECT_EQ(after->payloads, rtpPayloads);
  // A "*" payload applies feedback to every format of the section; after the restriction each
  // feedback line has to name its own payload.
  for (const auto& fb : after->rtcpFb) EXPECT_NE(fb.payload, "*");
  // Compares the remaining lines in order, so a dropped, added or moved line fails as well as a
  // changed one.
  EXPECT_EQ(withoutCodecLines(restricted), withoutCodecLines(sdp));
  EXPECT_EQ(restricted.find("apt="), std::string::npos) << "rtx formats of H.264 go with the rest";
  EXPECT_EQ(peer.stop(), 0);
}

TEST(PeersDisplayPeerClient, RefusingH264LeavesNothingToRestrictTo) {
  DisplayPeer::Options options;
  options.refuseH264 = true;
  DisplayPeer peer(options);
  ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
  const std::string sdp = makeOffer(peer);
  const auto offered = CodecCapabilitySelector(sdp).getCapabilities("video");
  ASSERT_TRUE(offered.has_value());
  EXPECT_TRUE(offered->codecsNamed("h264").empty());
  // VP8 shows that the offer still has video codecs, so the missing H.264 comes from the option
  // and not from an empty offer.
  EXPECT_FALSE(offered->codecsNamed("vp8").empty());

  const auto after =
      CodecCapabilitySelector(lumora::remote::restrictToCodec(sdp, "video", "h264")).getCapabilities("video");
  // The video section itself has to survive with empty lists: restricting to a codec that was not
  // offered does not fall back to VP8.
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(after->payloads.empty());
  EXPECT_TRUE(after->rtp.empty());
  EXPECT_TRUE(after->fmtp.empty());
  EXPECT_TRUE(after->rtcpFb.empty());
}

}  // namespace
