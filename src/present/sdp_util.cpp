/*
 * Plain text edits on a session description: one swaps an H.264 profile id, the other narrows
 * audio and then video to a single codec.
 */
#include "present/sdp_util.h"

#include "remote/codec_capability_selector.h"

#include <string_view>

namespace lumora::present {

std::string SdpUtil::fixSdp(std::string sdp) {
  constexpr std::string_view from = "profile-level-id=640c1f";
  constexpr std::string_view to = "profile-level-id=42e032";
  // The search resumes behind the inserted text, so the loop moves forward and ends.
  for (size_t at = sdp.find(from); at != std::string::npos; at = sdp.find(from, at + to.size()))
    sdp.replace(at, from.size(), to);
  return sdp;
}

std::string SdpUtil::modifySdpForCodecPreferences(const std::string& sdp) {
  return remote::restrictToCodec(remote::restrictToCodec(sdp, "audio", "opus"), "video", "h264");
}

}  // namespace lumora::present
