// Codec restriction of SDP media sections. Inputs and expected outputs are whole SDP
// texts, so any line that moves, changes or loses its ending shows up.
#include "remote/codec_capability_selector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using lumora::remote::CodecCapabilitySelector;
using lumora::remote::restrictToCodec;
using lumora::remote::RtcpFbEntry;
using lumora::remote::RtpMapEntry;

// The ending is added after every line, the last one included, so the result always finishes with
// a newline when there is at least one line. A text without a final newline has to be built by
// appending the last line to the result by hand, as one row of the table below does.
std::string sdpOf(const std::vector<std::string>& lines, const std::string& eol = "\r\n") {
  std::string out;
  for (const auto& line : lines) out += line + eol;
  return out;
}

// Session-level lines, which come before the first m-line and so belong to no media section. They
// must come back untouched, the BUNDLE group included, whichever section is restricted.
const std::vector<std::string> kSession = {
    "v=0",
    "o=- 4611731400430051336 2 IN IP4 127.0.0.1",
    "s=-",
    "t=0 0",
    "a=group:BUNDLE 0 1",
    "a=extmap-allow-mixed",
    "a=msid-semantic: WMS",
};

// Formats 0 and 8 are listed on the m-line but have no rtpmap line, so no codec name can be found
// for them in this text. Format 63 refers to 111 only through its fmtp line; its own rtpmap name
// is red.
const std::vector<std::string> kAudio = {
    "m=audio 9 UDP/TLS/RTP/SAVPF 111 63 9 0 8",
    "c=IN IP4 0.0.0.0",
    "a=rtcp:9 IN IP4 0.0.0.0",
    "a=mid:0",
    "a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level",
    "a=sendrecv",
    "a=rtcp-mux",
    "a=rtpmap:111 opus/48000/2",
    "a=rtcp-fb:111 transport-cc",
    "a=fmtp:111 minptime=10;useinbandfec=1",
    "a=rtpmap:63 red/48000/2",
    "a=fmtp:63 111/111",
    "a=rtpmap:9 G722/8000",
    "a=ssrc:1001 cname:abc",
};

// Lines that carry no format number keep their places, such as the ssrc line, which follows the
// removed red and G722 lines.
const std::vector<std::string> kAudioOpus = {
    "m=audio 9 UDP/TLS/RTP/SAVPF 111",
    "c=IN IP4 0.0.0.0",
    "a=rtcp:9 IN IP4 0.0.0.0",
    "a=mid:0",
    "a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level",
    "a=sendrecv",
    "a=rtcp-mux",
    "a=rtpmap:111 opus/48000/2",
    "a=rtcp-fb:111 transport-cc",
    "a=fmtp:111 minptime=10;useinbandfec=1",
    "a=ssrc:1001 cname:abc",
};

// VP8 (96), H264 (102), the retransmission format of 102 (103), H264 (125), with
// rtcp-fb lines for each and a wildcard rtcp-fb line.
const std::vector<std::string> kVideo = {
    "m=video 9 UDP/TLS/RTP/SAVPF 96 102 103 125",
    "c=IN IP4 0.0.0.0",
    "a=mid:1",
    "a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01",
    "a=sendonly",
    "a=rtcp-fb:* ccm fir",
    "a=rtpmap:96 VP8/90000",
    "a=rtcp-fb:96 goog-remb",
    "a=rtcp-fb:96 nack",
    "a=rtpmap:102 H264/90000",
    "a=rtcp-fb:102 goog-remb",
    "a=rtcp-fb:102 nack",
    "a=rtcp-fb:102 nack pli",
    "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f",
    "a=rtpmap:103 rtx/90000",
    "a=rtcp-fb:103 nack",
    "a=fmtp:103 apt=102",
    "a=rtpmap:125 H264/90000",
    "a=rtcp-fb:125 nack pli",
    "a=fmtp:125 level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42e01f",
    "a=ssrc-group:FID 2002 2003",
    "a=ssrc:2002 cname:abc",
};

// Format 103 is gone although its fmtp line points at 102, because the choice is made by the
// rtpmap name, and that is rtx. The wildcard rtcp-fb line goes too, since it names none of the
// kept formats. The ssrc-group line is not a codec line and stays, with both of its numbers.
const std::vector<std::string> kVideoH264 = {
    "m=video 9 UDP/TLS/RTP/SAVPF 102 125",
    "c=IN IP4 0.0.0.0",
    "a=mid:1",
    "a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01",
    "a=sendonly",
    "a=rtpmap:102 H264/90000",
    "a=rtcp-fb:102 goog-remb",
    "a=rtcp-fb:102 nack",
    "a=rtcp-fb:102 nack pli",
    "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f",
    "a=rtpmap:125 H264/90000",
    "a=rtcp-fb:125 nack pli",
    "a=fmtp:125 level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42e01f",
    "a=ssrc-group:FID 2002 2003",
    "a=ssrc:2002 cname:abc",
};

// Holds a VP8 format and a wildcard rtcp-fb line, both of which would vanish if the restriction
// reached past the first video section.
const std::vector<std::string> kSecondVideo = {
    "m=video 9 UDP/TLS/RTP/SAVPF 96 102",
    "c=IN IP4 0.0.0.0",
    "a=mid:2",
    "a=rtcp-fb:* nack",
    "a=rtpmap:96 VP8/90000",
    "a=rtpmap:102 H264/90000",
    "a=fmtp:102 packetization-mode=1",
};

// The direction line comes last here, after all the codec lines, so the test also shows that
// removal goes on to the end of the section without taking unrelated lines.
const std::vector<std::string> kVideoWithoutH264 = {
    "m=video 9 UDP/TLS/RTP/SAVPF 96 97 98",
    "c=IN IP4 0.0.0.0",
    "a=mid:1",
    "a=rtcp-fb:* ccm fir",
    "a=rtpmap:96 VP8/90000",
    "a=rtcp-fb:96 nack",
    "a=rtpmap:97 rtx/90000",
    "a=fmtp:97 apt=96",
    "a=rtpmap:98 VP9/90000",
    "a=fmtp:98 profile-id=0",
    "a=sendonly",
};

// With no format left, the m-line ends directly after the protocol, with no trailing space.
const std::vector<std::string> kVideoWithoutH264Restricted = {
    "m=video 9 UDP/TLS/RTP/SAVPF",
    "c=IN IP4 0.0.0.0",
    "a=mid:1",
    "a=sendonly",
};

// Placed after the emptied video section to show that the next m-line ends the part that is
// rewritten.
const std::vector<std::string> kData = {
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel",
    "c=IN IP4 0.0.0.0",
    "a=mid:2",
    "a=sctp-port:5000",
};

// Joins the parts in the order given and adds nothing between them; line endings come later, from
// sdpOf, so the same lists serve for both CRLF and LF texts.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The kind is the media word that opens an m-line, and the codec is compared with the rtpmap name
// ignoring case. The expected text is written out in full, not derived from the input, so the
// table does not repeat the logic it checks.
struct RestrictionCase {
  const char* name;
  std::string input;
  const char* kind;
  const char* codec;
  std::string expected;
};

TEST(RemoteCodecRestriction, TableOfSections) {
  const RestrictionCase cases[] = {
      {"H264 formats stay with their own lines; VP8, rtx and wildcard lines go",
       sdpOf(concat({kSession, kAudio, kVideo})), "video", "h264", sdpOf(concat({kSession, kAudio, kVideoH264}))},
      {"only the first video section is touched", sdpOf(concat({kSession, kVideo, kSecondVideo})), "video", "h264",
       sdpOf(concat({kSession, kVideoH264, kSecondVideo}))},
      {"audio keeps opus; red, G722 and the formats without rtpmap go", sdpOf(concat({kSession, kAudio, kVideo})),
       "audio", "opus", sdpOf(concat({kSession, kAudioOpus, kVideo}))},
      {"no section of the kind: unchanged", sdpOf(concat({kSession, kVideo})), "audio", "opus",
       sdpOf(concat({kSession, kVideo}))},
      {"no section of the kind, LF endings and no final newline: unchanged",
       sdpOf(kSession, "\n") + "m=application 9 UDP/DTLS/SCTP webrtc-datachannel", "video", "h264",
       sdpOf(kSession, "\n") + "m=application 9 UDP/DTLS/SCTP webrtc-datachannel"},
      {"no H264 at all: empty format list and no codec lines", sdpOf(concat({kSession, kVideoWithoutH264, kData})),
       "video", "h264", sdpOf(concat({kSession, kVideoWithoutH264Restricted, kData}))},
      {"codec names match whatever their case", sdpOf({"v=0", "m=video 9 RTP/AVP 100", "a=rtpmap:100 h264/90000"}),
       "video", "H264", sdpOf({"v=0", "m=video 9 RTP/AVP 100", "a=rtpmap:100 h264/90000"})},
      {"LF endings are kept on the lines that stay", sdpOf(concat({kSession, kVideo}), "\n"), "video", "h264",
       sdpOf(concat({kSession, kVideoH264}), "\n")},
  };
  for (const auto& c : cases) {
    // Without the trace, a mismatch would print two long SDP texts and not say which row they
    // belong to.
    SCOPED_TRACE(c.name);
    // A non-fatal check, so that one wrong row does not hide the results of the rows after it.
    EXPECT_EQ(restrictToCodec(c.input, c.kind, c.codec), c.expected);
  }
}

TEST(RemoteCodecRestriction, FormatsFollowTheOrderOfTheRtpmapLines) {
  // The m-line lists 125 before 102 but the rtpmap lines come 102 first; fmtp lines
  // are in yet another order. The kept lists are walked in rtpmap order.
  const std::string input = sdpOf({
      "v=0",
      "m=video 9 UDP/TLS/RTP/SAVPF 125 96 102",
      "a=mid:0",
      "a=rtpmap:102 H264/90000",
      "a=rtpmap:96 VP8/90000",
      "a=rtpmap:125 H264/90000",
      "a=fmtp:125 packetization-mode=0",
      "a=fmtp:102 packetization-mode=1",
      "a=rtcp-fb:125 nack",
      "a=rtcp-fb:102 nack",
      "a=sendonly",
  });
  // The m-line order 125 96 102 becomes 102 125, and the fmtp and rtcp-fb lines, given as 125 then
  // 102, come out as 102 then 125. Each kind of line still fills the places where that kind stood,
  // so the direction line stays last.
  const std::string expected = sdpOf({
      "v=0",
      "m=video 9 UDP/TLS/RTP/SAVPF 102 125",
      "a=mid:0",
      "a=rtpmap:102 H264/90000",
      "a=rtpmap:125 H264/90000",
      "a=fmtp:102 packetization-mode=1",
      "a=fmtp:125 packetization-mode=0",
      "a=rtcp-fb:102 nack",
      "a=rtcp-fb:125 nack",
      "a=sendonly",
  });
  EXPECT_EQ(restrictToCodec(input, "video", "h264"), expected);
}

TEST(RemoteCodecCapability, ReadsTheFirstSectionOfAKind) {
  // Two video sections are given on purpose: four payloads can only come from the first, as the
  // second lists just 96 and 102.
  CodecCapabilitySelector selector(sdpOf(concat({kSession, kAudio, kVideo, kSecondVideo})));
  const auto video = selector.getCapabilities("video");
  ASSERT_TRUE(video.has_value());
  EXPECT_EQ(video->kind, "video");
  EXPECT_EQ(video->payloads, (std::vector<std::string>{"96", "102", "103", "125"}));
  // Fatal, because the next line indexes the list and would read out of range if entries were
  // missing.
  ASSERT_EQ(video->rtp.size(), 4u);
  EXPECT_EQ(video->rtp[1], (RtpMapEntry{102, "H264", 90000, std::nullopt}));
  // VP8 has no fmtp line, so the three entries are 102, 103 and 125, and index 1 is the rtx
  // format.
  ASSERT_EQ(video->fmtp.size(), 3u);
  EXPECT_EQ(video->fmtp[1].payload, 103);
  EXPECT_EQ(video->fmtp[1].config, "apt=102");
  // One wildcard line, two for 96, three for 102 and one each for 103 and 125 make eight. The
  // payload of these entries is text, not a number, so that it can hold the asterisk.
  ASSERT_EQ(video->rtcpFb.size(), 8u);
  EXPECT_EQ(video->rtcpFb[0], (RtcpFbEntry{"*", "ccm", "fir"}));
  EXPECT_EQ(video->rtcpFb[1], (RtcpFbEntry{"96", "goog-remb", std::nullopt}));

  const auto audio = selector.getCapabilities("audio");
  ASSERT_TRUE(audio.has_value());
  // The third part of opus/48000/2 is kept as text; the H264 entry above has no such part and
  // gives an empty optional.
  EXPECT_EQ(audio->rtp.front(), (RtpMapEntry{111, "opus", 48000, std::string("2")}));
  EXPECT_EQ(audio->codecsNamed("OPUS").size(), 1u);

  // A missing section is reported through the return values, not by an exception: reading gives no
  // value, and writing gives false and leaves the text as it was.
  EXPECT_FALSE(selector.getCapabilities("application").has_value());
  lumora::remote::CodecCapability missing;
  missing.kind = "application";
  EXPECT_FALSE(selector.setCapabilities(missing));
  EXPECT_EQ(selector.sdp(), selector.originalSdp());
}

TEST(RemoteCodecCapability, UnchangedCapabilitiesWriteTheSameText) {
  const std::string input = sdpOf(concat({kSession, kAudio, kVideo, kData}));
  CodecCapabilitySelector selector(input);
  // The second round writes onto the text left by the first, so both rewrites have to be lossless
  // for the final comparison to hold. Audio formats 0 and 8, which lack an rtpmap line, survive
  // only through the payload list.
  for (const char* kind : {"audio", "video"}) {
    auto cap = selector.getCapabilities(kind);
    ASSERT_TRUE(cap.has_value());
    EXPECT_TRUE(selector.setCapabilities(*cap));
  }
  EXPECT_EQ(selector.sdp(), input);
}

TEST(RemoteCodecCapability, EntriesNotInTheSectionAreWrittenOut) {
  CodecCapabilitySelector selector(sdpOf({"v=0", "m=video 9 RTP/AVP 96", "a=rtpmap:96 VP8/90000", "a=sendonly"}));
  auto cap = selector.getCapabilities("video");
  ASSERT_TRUE(cap.has_value());
  cap->payloads = {"100"};
  cap->rtp = {RtpMapEntry{100, "H264", 90000, std::nullopt}};
  cap->fmtp = {{100, "packetization-mode=1"}};
  cap->rtcpFb = {RtcpFbEntry{"100", "nack", "pli"}};
  ASSERT_TRUE(selector.setCapabilities(*cap));
  // The new rtpmap line takes the place of the old one, ahead of the direction line. The section
  // had no fmtp or rtcp-fb line whose place could be reused, so those two are added at its end,
  // fmtp first.
  EXPECT_EQ(selector.sdp(), sdpOf({"v=0", "m=video 9 RTP/AVP 100", "a=rtpmap:100 H264/90000", "a=sendonly",
                                   "a=fmtp:100 packetization-mode=1", "a=rtcp-fb:100 nack pli"}));
}

}  // namespace
