/*
 * Feeds hand-made messages through MessageContinuity and checks the numbering in both directions.
 * Incoming messages must reach the owner in sequence, without gaps or repeats. Outgoing ones are
 * numbered and kept until the peer acknowledges them, and a connected message with a fitting ack
 * makes the rest go out again. The fixture records what the two callbacks receive, so the tests
 * can compare plain lists of sequence numbers.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "channel/messages/message_continuity.h"

using namespace lumora::channel;

namespace {

ChannelMessagePtr ordinary(std::optional<std::int64_t> seq, std::string session = "s") {
  auto message = std::make_shared<StartPresentMessage>(std::move(session));
  message->seq = seq;
  return message;
}

ChannelMessagePtr heartbeat(std::optional<std::int64_t> ack) { return std::make_shared<HeartbeatMessage>(ack); }

ChannelMessagePtr channelConnected(std::optional<std::int64_t> ack) {
  auto message = std::make_shared<ChannelConnectedMessage>();
  message->ack = ack;
  return message;
}

class ContinuityTest : public ::testing::Test {
 protected:
  std::vector<ChannelMessagePtr> delivered;
  std::vector<std::int64_t> resent;
  // Declared after the lists its callbacks write to, so it is destroyed before them. The second
  // callback reads seq unchecked, since a message that is sent again has already been numbered.
  MessageContinuity continuity{[this](const ChannelMessagePtr& m) { delivered.push_back(m); },
                               [this](const ChannelMessagePtr& m) { resent.push_back(*m->seq); }};

  std::vector<std::int64_t> deliveredSeqs() const {
    std::vector<std::int64_t> seqs;
    for (const auto& m : delivered) seqs.push_back(*m->seq);
    return seqs;
  }
  void sendThree() {
    // The messages go in without a number and prepareOutgoingMessage() assigns it, continuing
    // across calls: 0 to 2 the first time, 3 to 5 the second.
    for (int i = 0; i < 3; ++i) continuity.prepareOutgoingMessage(ordinary(std::nullopt));
  }
};

TEST_F(ContinuityTest, DeliversInOrderHoldingBackEarlyMessages) {
  continuity.processIncomingMessage(ordinary(0));
  // 2 has to wait because 1 is missing; the arrival of 1 releases both.
  continuity.processIncomingMessage(ordinary(2));
  EXPECT_EQ(deliveredSeqs(), (std::vector<std::int64_t>{0}));
  continuity.processIncomingMessage(ordinary(1));
  EXPECT_EQ(deliveredSeqs(), (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_EQ(continuity.nextIncomingSequenceNumber(), 3);
}

TEST_F(ContinuityTest, DropsDuplicatesAndUnnumberedMessages) {
  continuity.processIncomingMessage(ordinary(0, "first"));
  continuity.processIncomingMessage(ordinary(0, "again"));
  continuity.processIncomingMessage(ordinary(std::nullopt));
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(messageAs<StartPresentMessage>(delivered[0])->sessionId, "first");

  // A later copy of a waiting message replaces the earlier one.
  continuity.processIncomingMessage(ordinary(2, "old"));
  continuity.processIncomingMessage(ordinary(2, "new"));
  continuity.processIncomingMessage(ordinary(1));
  ASSERT_EQ(delivered.size(), 3u);
  EXPECT_EQ(messageAs<StartPresentMessage>(delivered[2])->sessionId, "new");
}

// The first number expected is 0, so 1 and 2 wait for a message that does not come.
TEST_F(ContinuityTest, NumberingFromOneDeliversNothing) {
  continuity.processIncomingMessage(ordinary(1));
  continuity.processIncomingMessage(ordinary(2));
  EXPECT_TRUE(delivered.empty());
  EXPECT_EQ(continuity.incoming().pendingCount(), 2u);
}

TEST_F(ContinuityTest, NumbersOutgoingMessagesFromZero) {
  sendThree();
  const auto& kept = continuity.outgoing().messages();
  ASSERT_EQ(kept.size(), 3u);
  for (std::int64_t i = 0; i < 3; ++i) EXPECT_EQ(kept[static_cast<std::size_t>(i)]->seq, i);
  EXPECT_EQ(continuity.outgoing().nextSequenceNumber(), 3);
}

// An ack names the next number the peer expects: 2 confirms 0 and 1 and leaves 2 queued.
TEST_F(ContinuityTest, HeartbeatReleasesAcknowledgedAndConnectedResendsTheRest) {
  sendThree();
  continuity.processIncomingMessage(heartbeat(2));
  ASSERT_EQ(continuity.outgoing().messages().size(), 1u);
  EXPECT_EQ(continuity.outgoing().messages()[0]->seq, 2);

  continuity.processIncomingMessage(channelConnected(2));
  EXPECT_EQ(resent, (std::vector<std::int64_t>{2}));
  EXPECT_EQ(continuity.outgoing().messages().size(), 1u) << "re-sent messages stay queued";

  resent.clear();
  continuity.processIncomingMessage(channelConnected(1));
  EXPECT_TRUE(resent.empty()) << "an ack below the queue is invalid";
}

TEST_F(ContinuityTest, AcksThatDoNotFitTheQueue) {
  sendThree();
  // An ack past the end releases the whole queue but does not move the numbering, which goes on at
  // 3, not 10.
  continuity.processIncomingMessage(heartbeat(10));
  EXPECT_TRUE(continuity.outgoing().messages().empty());

  sendThree();  // 3, 4, 5
  // With the minimum value, subtracting the first queued number from the ack would overflow.
  for (std::int64_t below : {std::int64_t{1}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min()}) {
    continuity.processIncomingMessage(heartbeat(below));
    EXPECT_EQ(continuity.outgoing().messages().size(), 3u) << "an ack below the queue releases nothing: " << below;
  }
  continuity.processIncomingMessage(heartbeat(std::nullopt));
  EXPECT_EQ(continuity.outgoing().messages().size(), 3u);

  // Ack 4 means the peer already has 3, so just 4 and 5 go out again.
  auto clientConnected = std::make_shared<ClientConnectedMessage>(4);
  continuity.processIncomingMessage(clientConnected);
  EXPECT_EQ(resent, (std::vector<std::int64_t>{4, 5}));
  resent.clear();
  // In a connected message, an ack beyond the queue or none at all re-sends nothing.
  continuity.processIncomingMessage(channelConnected(99));
  continuity.processIncomingMessage(channelConnected(std::nullopt));
  EXPECT_TRUE(resent.empty());
}

TEST_F(ContinuityTest, ControlMessagesAreNeverDelivered) {
  continuity.processIncomingMessage(heartbeat(0));
  continuity.processIncomingMessage(channelConnected(0));
  continuity.processIncomingMessage(std::make_shared<ChannelClosedMessage>());
  // Even with a number, a close message stays outside the sequence: it is not delivered, and 0
  // remains the next number expected.
  auto numberedClose = std::make_shared<ChannelClosedMessage>();
  numberedClose->seq = 0;
  continuity.processIncomingMessage(numberedClose);
  EXPECT_TRUE(delivered.empty());
  EXPECT_EQ(continuity.nextIncomingSequenceNumber(), 0);
}

}  // namespace
