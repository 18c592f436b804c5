#pragma once

// The codecs this engine can send, and the caps that steer webrtcbin's offers and
// answers towards a preference list.

#include "webrtc/internal/gst_handles.h"
#include "webrtc/types.h"

#include <string>
#include <vector>

namespace lumora::webrtc::internal {

struct CodecEntry {
  RtpCodecCapability capability;
  const char* encodingName;
  int payloadType;
  const char* encoder;  // element that must exist for the codec to be offered
};

const std::vector<CodecEntry>& codecTable();
const CodecEntry* findCodec(const std::string& mimeType);
// "video/H264" -> "video".
std::string mediaOf(const std::string& mimeType);
// One caps structure per codec, in order, payload types kept distinct.
CapsPtr preferenceCaps(const std::vector<RtpCodecCapability>& codecs);

}  // namespace lumora::webrtc::internal
