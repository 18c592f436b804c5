#pragma once

#include <string>

namespace lumora::present {

// Fixes applied to the session descriptions the screen-sharing connection creates.
class SdpUtil {
 public:
  // Displays decode only constrained-baseline/extended H.264 at level 5.0 reliably;
  // an engine that announces High 3.1 ("640c1f") is rewritten to "42e032". Every
  // occurrence is replaced, so an offer with several H.264 formats is fixed in full.
  static std::string fixSdp(std::string sdp);

  // Fallback for engines that refuse per-transceiver codec preferences: the first
  // audio section keeps only opus and the first video section only H.264 (all its
  // profiles and packetization modes). Sections of other kinds, later sections of
  // the same kind and all unrelated lines stay as they are.
  static std::string modifySdpForCodecPreferences(const std::string& sdp);
};

}  // namespace lumora::present
