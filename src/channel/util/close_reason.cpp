/*
 * Translates close reasons between the numeric wire form and the local enum, passing the text
 * through unchanged both ways.
 */
#include "channel/util/close_reason.h"

namespace lumora::channel {

Reason convertChannelCloseReasonToReason(const ChannelCloseReason& reason) {
  return Reason{static_cast<std::int64_t>(reason.code), reason.text};
}

ChannelCloseReason convertRemoteReasonToChannelCloseReason(const Reason& reason) {
  ChannelCloseCode code = ChannelCloseCode::remoteUnknown;
  // Compared as 64-bit before the cast, so -1 or a huge code stays remoteUnknown.
  if (reason.code >= 0 && reason.code <= static_cast<std::int64_t>(ChannelCloseCode::rateLimitExceeded))
    code = static_cast<ChannelCloseCode>(reason.code);
  if (code == ChannelCloseCode::close) code = ChannelCloseCode::remoteClose;
  return ChannelCloseReason{code, reason.text};
}

}  // namespace lumora::channel
