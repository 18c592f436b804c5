#include "webrtc/internal/codecs.h"

#include "webrtc/internal/send_control.h"

#include <algorithm>

namespace lumora::webrtc::internal {

// x264 at 1080p writes level 4.0 constrained baseline (42c028); the preference
// caps must say exactly that, or the payloader's caps do not match them.
const std::vector<CodecEntry>& codecTable() {
  static const std::vector<CodecEntry> table = {
      {{"video/H264", 90000, std::nullopt, "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42c028"},
       "H264",
       96,
       "x264enc"},
      {{"video/VP8", 90000, std::nullopt, ""}, "VP8", 97, "vp8enc"},
      {{"video/VP9", 90000, std::nullopt, "profile-id=0"}, "VP9", 98, "vp9enc"},
      {{"audio/opus", 48000, 2, "minptime=10;useinbandfec=1"}, "OPUS", 111, "opusenc"},
      {{"audio/PCMU", 8000, 1, ""}, "PCMU", 0, "mulawenc"},
  };
  return table;
}

// Ignores ASCII case, so "video/h264" finds the H264 entry. The result points into the static
// table and must not be freed; null means the codec is unknown.
const CodecEntry* findCodec(const std::string& mimeType) {
  for (const auto& e : codecTable()) {
    if (g_ascii_strcasecmp(e.capability.mimeType.c_str(), mimeType.c_str()) == 0) return &e;
  }
  return nullptr;
}

// Without a slash, find gives npos and the whole string comes back.
std::string mediaOf(const std::string& mimeType) { return mimeType.substr(0, mimeType.find('/')); }

CapsPtr preferenceCaps(const std::vector<RtpCodecCapability>& codecs) {
  CapsPtr caps(gst_caps_new_empty());
  std::vector<int> used;
  int nextDynamic = 100;
  for (const auto& c : codecs) {
    const CodecEntry* entry = findCodec(c.mimeType);
    if (!entry) continue;
    int pt = entry->payloadType;
    if (std::find(used.begin(), used.end(), pt) != used.end()) {
      while (std::find(used.begin(), used.end(), nextDynamic) != used.end()) ++nextDynamic;
      pt = nextDynamic++;
    }
    used.push_back(pt);
    const std::string media = mediaOf(c.mimeType);
    GstStructure* s = gst_structure_new("application/x-rtp", "media", G_TYPE_STRING, media.c_str(), "encoding-name",
                                        G_TYPE_STRING, entry->encodingName, "payload", G_TYPE_INT, pt, "clock-rate",
                                        G_TYPE_INT, c.clockRate, nullptr);
    if (c.channels) {
      const std::string channels = std::to_string(*c.channels);
      gst_structure_set(s, "encoding-params", G_TYPE_STRING, channels.c_str(), nullptr);
    }
    // fmtp parameters become caps fields, as webrtcbin writes them back into a=fmtp.
    const std::string& fmtp = c.sdpFmtpLine;
    size_t start = 0;
    while (start < fmtp.size()) {
      size_t end = fmtp.find(';', start);
      if (end == std::string::npos) end = fmtp.size();
      const std::string item = fmtp.substr(start, end - start);
      const size_t eq = item.find('=');
      if (eq != std::string::npos)
        gst_structure_set(s, item.substr(0, eq).c_str(), G_TYPE_STRING, item.substr(eq + 1).c_str(), nullptr);
      start = end + 1;
    }
    if (media == "video") {
      gst_structure_set(s, "rtcp-fb-nack-pli", G_TYPE_BOOLEAN, TRUE, "rtcp-fb-ccm-fir", G_TYPE_BOOLEAN, TRUE,
                        "rtcp-fb-nack", G_TYPE_BOOLEAN, TRUE, nullptr);
      // Congestion control: the receiver reports arrival times per transport-wide
      // sequence number (the payloader writes it), or at least its own estimate.
      const std::string extmap = "extmap-" + std::to_string(transportCcExtensionId);
      gst_structure_set(s, extmap.c_str(), G_TYPE_STRING, transportCcUri, "rtcp-fb-transport-cc", G_TYPE_BOOLEAN, TRUE,
                        "rtcp-fb-goog-remb", G_TYPE_BOOLEAN, TRUE, nullptr);
      const std::string playout = "extmap-" + std::to_string(playoutDelayExtensionId);
      gst_structure_set(s, playout.c_str(), G_TYPE_STRING, playoutDelayUri, nullptr);
    }
    gst_caps_append_structure(caps.get(), s);
  }
  return caps;
}

}  // namespace lumora::webrtc::internal
