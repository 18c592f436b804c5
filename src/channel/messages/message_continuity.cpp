/*
 * Outgoing messages get consecutive numbers and stay queued until a heartbeat's ack releases them;
 * an ack in a channelConnected or clientConnected message instead replays the queue from that
 * number. Incoming messages of the remaining kinds, channelClosed aside, wait until all lower
 * numbers have been delivered. Both paths call owner code that may re-enter or destroy this
 * object, so queue state is settled before each call.
 */
#include "channel/messages/message_continuity.h"

#include <algorithm>
#include <vector>

namespace lumora::channel {

std::int64_t OutgoingMessageQueue::pushMessage(const ChannelMessagePtr& message) {
  std::int64_t seq = _nextSequenceNumber++;
  message->seq = seq;
  _messages.push_back(message);
  return seq;
}

void OutgoingMessageQueue::removeMessagesBefore(std::int64_t ack) {
  if (_messages.empty()) return;
  // Compare before subtracting: the ack comes from the display and may be any
  // 64-bit value; a wrapped difference would release the whole queue.
  if (ack < firstSequenceNumber()) return;
  // Cannot overflow, since the first number is never negative and ack is not below it. With 2 to 4
  // kept, ack 4 gives 2 and releases 2 and 3; ack 100 is capped at 3.
  const std::int64_t n = ack - firstSequenceNumber();
  auto count = static_cast<std::size_t>(std::min<std::int64_t>(n, static_cast<std::int64_t>(_messages.size())));
  _messages.erase(_messages.begin(), _messages.begin() + static_cast<std::ptrdiff_t>(count));
}

void IncomingMessageQueue::addMessage(std::int64_t seq, const ChannelMessagePtr& message) {
  if (seq < _nextIncomingSequenceNumber) return;
  _pending[seq] = message;
}

ChannelMessagePtr IncomingMessageQueue::takeNext() {
  auto it = _pending.find(_nextIncomingSequenceNumber);
  if (it == _pending.end()) return nullptr;
  ChannelMessagePtr message = std::move(it->second);
  // Erasing and advancing before the caller delivers lets a nested processIncomingMessage carry on
  // at the following number.
  _pending.erase(it);
  ++_nextIncomingSequenceNumber;
  return message;
}

MessageContinuity::MessageContinuity(Deliver deliver, Resend resend)
    : _deliver(std::move(deliver)), _resend(std::move(resend)) {}

ChannelMessagePtr MessageContinuity::prepareOutgoingMessage(const ChannelMessagePtr& message) {
  _outgoing.pushMessage(message);
  return message;
}

void MessageContinuity::processIncomingMessage(const ChannelMessagePtr& message) {
  if (!message) return;
  switch (message->type) {
    case ChannelMessageType::heartbeat:
      if (auto heartbeat = messageAs<HeartbeatMessage>(message); heartbeat->ack)
        _outgoing.removeMessagesBefore(*heartbeat->ack);
      return;
    case ChannelMessageType::channelConnected:
      if (auto connected = messageAs<ChannelConnectedMessage>(message); connected->ack) resendFrom(*connected->ack);
      return;
    case ChannelMessageType::clientConnected:
      if (auto connected = messageAs<ClientConnectedMessage>(message); connected->ack) resendFrom(*connected->ack);
      return;
    case ChannelMessageType::channelClosed: return;
    default: deliverInOrder(message);
  }
}

void MessageContinuity::deliverInOrder(const ChannelMessagePtr& message) {
  // Without a number the message has no place in the order and is dropped; 0 is a valid number.
  if (!message->seq) return;
  _incoming.addMessage(*message->seq, message);
  const std::weak_ptr<const bool> alive = _alive;
  const Deliver deliver = _deliver;
  while (ChannelMessagePtr next = _incoming.takeNext()) {
    if (deliver) deliver(next);
    if (alive.expired()) return;
  }
}

void MessageContinuity::resendFrom(std::int64_t ack) {
  const std::int64_t first = _outgoing.firstSequenceNumber();
  if (ack < first) return;
  // Copy first: a re-send may run owner code that queues new messages.
  std::vector<ChannelMessagePtr> toResend;
  const auto& messages = _outgoing.messages();
  // Kept numbers are contiguous, so s - first is the index: first 2 and ack 3 start at index 1. An
  // ack at or past nextSequenceNumber copies nothing.
  for (std::int64_t s = ack; s < _outgoing.nextSequenceNumber(); ++s)
    toResend.push_back(messages[static_cast<std::size_t>(s - first)]);
  const std::weak_ptr<const bool> alive = _alive;
  const Resend resend = _resend;
  for (const auto& message : toResend) {
    if (resend) resend(message);
    if (alive.expired()) return;
  }
}

}  // namespace lumora::channel
