#pragma once

#include "channel/messages/channel_message.h"

namespace lumora::channel {

// The wire reason of a channel this side closes: the code by its position.
Reason convertChannelCloseReasonToReason(const ChannelCloseReason& reason);

// The close reason of a channel-closed from the display: codes 0-8 by position,
// anything else remoteUnknown; the display's "close" is our remoteClose.
ChannelCloseReason convertRemoteReasonToChannelCloseReason(const Reason& reason);

}  // namespace lumora::channel
