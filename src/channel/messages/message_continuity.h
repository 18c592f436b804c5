#pragma once

// Exactly-once, in-order delivery of the ordinary messages of one channel across
// socket re-openings: outgoing messages are numbered and kept until the display
// acknowledges them; incoming ones are held back until their turn.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "channel/messages/channel_message.h"

namespace lumora::channel {

class OutgoingMessageQueue {
 public:
  // Numbers the message with nextSequenceNumber, keeps it, returns the number.
  std::int64_t pushMessage(const ChannelMessagePtr& message);
  // Releases the messages numbered below ack.
  void removeMessagesBefore(std::int64_t ack);

  std::int64_t nextSequenceNumber() const { return _nextSequenceNumber; }
  // The number of the oldest kept message (nextSequenceNumber when none is kept).
  std::int64_t firstSequenceNumber() const { return _nextSequenceNumber - static_cast<std::int64_t>(_messages.size()); }
  const std::deque<ChannelMessagePtr>& messages() const { return _messages; }

 private:
  std::int64_t _nextSequenceNumber = 0;
  std::deque<ChannelMessagePtr> _messages;
};

class IncomingMessageQueue {
 public:
  // Keeps a message that is not yet delivered (a later copy replaces an earlier
  // one); drops one whose number was already delivered.
  void addMessage(std::int64_t seq, const ChannelMessagePtr& message);
  // Removes and returns the message whose turn it is, or nullptr at a gap.
  ChannelMessagePtr takeNext();

  std::int64_t nextIncomingSequenceNumber() const { return _nextIncomingSequenceNumber; }
  std::size_t pendingCount() const { return _pending.size(); }

 private:
  std::int64_t _nextIncomingSequenceNumber = 0;
  std::map<std::int64_t, ChannelMessagePtr> _pending;
};

class MessageContinuity {
 public:
  using Deliver = std::function<void(const ChannelMessagePtr&)>;
  using Resend = std::function<void(const ChannelMessagePtr&)>;

  MessageContinuity(Deliver deliver, Resend resend);
  // Its callbacks belong to one owner.
  MessageContinuity(const MessageContinuity&) = delete;
  MessageContinuity& operator=(const MessageContinuity&) = delete;

  // Numbers an ordinary outgoing message and keeps it for re-sending.
  ChannelMessagePtr prepareOutgoingMessage(const ChannelMessagePtr& message);
  // Every parsed incoming message: acks of control kinds, ordered delivery of
  // ordinary ones.
  void processIncomingMessage(const ChannelMessagePtr& message);

  std::int64_t nextIncomingSequenceNumber() const { return _incoming.nextIncomingSequenceNumber(); }
  const OutgoingMessageQueue& outgoing() const { return _outgoing; }
  const IncomingMessageQueue& incoming() const { return _incoming; }

 private:
  void deliverInOrder(const ChannelMessagePtr& message);
  void resendFrom(std::int64_t ack);

  Deliver _deliver;
  Resend _resend;
  OutgoingMessageQueue _outgoing;
  IncomingMessageQueue _incoming;
  // The receiver of deliver or resend may destroy this object together with
  // its owner; a loop that called out checks this before going on.
  std::shared_ptr<const bool> _alive = std::make_shared<const bool>(true);
};

}  // namespace lumora::channel
