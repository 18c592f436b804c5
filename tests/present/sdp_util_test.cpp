/*
 * Checks the two text rewrites of SdpUtil by comparing whole session descriptions with handwritten
 * results. fixSdp replaces one H.264 profile value wherever it occurs, while
 * modifySdpForCodecPreferences removes the audio and video codecs other than Opus and H264.
 * Comparing the full text also shows that the remaining lines keep their content and order.
 */
#include "present/sdp_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using lumora::present::SdpUtil;

// Ends every line with CRLF, the last one included, as SDP requires. Inputs and expected texts
// both come from here, so a lost or doubled line ending shows up as a difference.
std::string sdpOf(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\r\n";
  return out;
}

struct FixCase {
  const char* name;
  std::string input;
  std::string expected;
};

// The match is on the whole value: 640c1f becomes 42e032, while 640c20, which differs in its last
// two digits, stays. The adjacent case has no separator between two matches, so the search must go
// on right behind a replacement without skipping text. Empty input gives empty output.
TEST(PresentSdpUtil, FixSdpRewritesEveryHighProfileLevelId) {
  const FixCase cases[] = {
      {"two fmtp lines are both rewritten",
       sdpOf({"m=video 9 UDP/TLS/RTP/SAVPF 100 102",
              "a=fmtp:100 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=640c1f",
              "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=640c1f"}),
       sdpOf({"m=video 9 UDP/TLS/RTP/SAVPF 100 102",
              "a=fmtp:100 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e032",
              "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42e032"})},
      {"other profiles stay", sdpOf({"a=fmtp:100 profile-level-id=42e01f", "a=fmtp:101 profile-level-id=640c20"}),
       sdpOf({"a=fmtp:100 profile-level-id=42e01f", "a=fmtp:101 profile-level-id=640c20"})},
      {"adjacent occurrences", "profile-level-id=640c1fprofile-level-id=640c1f",
       "profile-level-id=42e032profile-level-id=42e032"},
      {"empty text", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SdpUtil::fixSdp(c.input), c.expected);
  }
}

TEST(PresentSdpUtil, FallbackKeepsOpusAndH264Only) {
  const std::string offer = sdpOf({
      "v=0",
      "o=- 1 2 IN IP4 127.0.0.1",
      "s=-",
      "t=0 0",
      "a=group:BUNDLE 0 1 2",
      "m=audio 9 UDP/TLS/RTP/SAVPF 111 0",
      "a=mid:0",
      "a=rtpmap:111 opus/48000/2",
      "a=rtpmap:0 PCMU/8000",
      "m=video 9 UDP/TLS/RTP/SAVPF 96 97 98 100 101",
      "a=mid:1",
      "a=rtpmap:96 VP8/90000",
      "a=rtcp-fb:96 nack",
      "a=rtpmap:97 rtx/90000",
      "a=fmtp:97 apt=96",
      "a=rtpmap:98 VP9/90000",
      "a=rtpmap:100 H264/90000",
      "a=rtcp-fb:100 nack pli",
      "a=fmtp:100 packetization-mode=1;profile-level-id=42e01f",
      "a=rtpmap:101 rtx/90000",
      "a=fmtp:101 apt=100",
      "m=application 9 UDP/DTLS/SCTP webrtc-datachannel",
      "a=mid:2",
      "a=sctp-port:5000",
  });
  // A dropped codec leaves the payload list of its m= line and also loses its rtpmap, fmtp and
  // rtcp-fb lines. Both rtx entries go, even 101, whose apt=100 points at the H264 payload that
  // stays. The data channel section and the session lines pass through unchanged.
  EXPECT_EQ(SdpUtil::modifySdpForCodecPreferences(offer), sdpOf({
                                                              "v=0",
                                                              "o=- 1 2 IN IP4 127.0.0.1",
                                                              "s=-",
                                                              "t=0 0",
                                                              "a=group:BUNDLE 0 1 2",
                                                              "m=audio 9 UDP/TLS/RTP/SAVPF 111",
                                                              "a=mid:0",
                                                              "a=rtpmap:111 opus/48000/2",
                                                              "m=video 9 UDP/TLS/RTP/SAVPF 100",
                                                              "a=mid:1",
                                                              "a=rtpmap:100 H264/90000",
                                                              "a=rtcp-fb:100 nack pli",
                                                              "a=fmtp:100 packetization-mode=1;profile-level-id=42e01f",
                                                              "m=application 9 UDP/DTLS/SCTP webrtc-datachannel",
                                                              "a=mid:2",
                                                              "a=sctp-port:5000",
                                                          }));
}

// The filter works on the sections it finds and does not invent an audio one. It also accepts the
// plain RTP/AVP transport: the payload list "96 100" shrinks to "100", and VP8's rtpmap line goes
// with it.
TEST(PresentSdpUtil, FallbackOnAVideoOnlyOfferLeavesItWithoutAudio) {
  const std::string offer =
      sdpOf({"v=0", "m=video 9 RTP/AVP 96 100", "a=rtpmap:96 VP8/90000", "a=rtpmap:100 H264/90000"});
  EXPECT_EQ(SdpUtil::modifySdpForCodecPreferences(offer),
            sdpOf({"v=0", "m=video 9 RTP/AVP 100", "a=rtpmap:100 H264/90000"}));
}

}  // namespace
