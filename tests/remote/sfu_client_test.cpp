// The SFU client's bookkeeping without a server: candidate routing and holding,
// the codec restriction of its renegotiation offers, and what a closed client refuses.
#include "remote/sfu_client.h"
#include "remote/signal/json_rpc_signal.h"
#include "support/event_loop.h"
#include "webrtc/awaitable.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

using namespace lumora;
using namespace lumora::remote;
using lumora::test::waitUntil;

namespace {

// A client whose signal dials a closed loopback port: it never joins.
struct Offline {
  // Declared before the client so that it is destroyed after it: the client's callback writes into
  // this list.
  std::vector<std::pair<int, std::string>> closes;
  std::unique_ptr<Client> client;
  // The callback stores a pointer to this object, so an Offline must not be moved. Creating the
  // client does not wait for the connection, which will be refused; that failure arrives later
  // through the event loop, after onSignalClosed has been set.
  Offline() {
    auto signal = std::make_shared<JsonRPCSignal>(QStringLiteral("ws://127.0.0.1:9/ws"));
    auto creating = Client::create("room", signal, "uid");
    client = QCoro::waitFor(creating);
    client->onSignalClosed = [this](int code, std::string reason) { closes.emplace_back(code, std::move(reason)); };
  }
};

// Target 0 is the publisher and 1 the subscriber. The mid is an empty string rather than absent.
Trickle trickle(int target, const char* candidate) {
  Trickle t;
  t.target = target;
  t.candidate = IceCandidate{std::string(candidate), std::string(""), 0};
  return t;
}

}  // namespace

TEST(SfuClient, RemoteCandidatesAreHeldPerTargetUntilTheirDescriptionIsApplied) {
  Offline o;
  auto* publisher = o.client->transport(TransportRole::publisher);
  auto* subscriber = o.client->transport(TransportRole::subscriber);
  ASSERT_TRUE(publisher && subscriber);
  // The role numbers are the same as the trickle targets, which is how a candidate finds its
  // transport.
  EXPECT_EQ(publisher->role(), 0);
  EXPECT_EQ(subscriber->role(), 1);
  o.client->trickle(trickle(0, "candidate:1 1 udp 1 192.168.1.11 4000 typ host"));
  o.client->trickle(trickle(1, "candidate:2 1 udp 1 192.168.1.11 4001 typ host"));
  o.client->trickle(trickle(1, "candidate:3 1 udp 1 192.168.1.11 4002 typ host"));
  o.client->trickle(trickle(7, "candidate:4 1 udp 1 192.168.1.11 4003 typ host"));  // no such transport
  ASSERT_EQ(publisher->pendingCandidates.size(), 1u);
  EXPECT_EQ(publisher->pendingCandidates[0].candidate, "candidate:1 1 udp 1 192.168.1.11 4000 typ host");
  ASSERT_EQ(subscriber->pendingCandidates.size(), 2u);
  // An empty mid is kept as it came while the candidate is held.
  EXPECT_EQ(subscriber->pendingCandidates[1].sdpMid, "");
  // Once applied, the held ones go to the connection and the list empties.
  publisher->remoteDescriptionApplied = true;
  publisher->drainPendingCandidates();
  EXPECT_TRUE(publisher->pendingCandidates.empty());
  o.client->trickle(trickle(0, "candidate:5 1 udp 1 192.168.1.11 4004 typ host"));
  EXPECT_TRUE(publisher->pendingCandidates.empty()) << "added at once after the description";
}

// The server sends its subscriber candidates right after its offer: once the offer is
// applied they go to the connection at once instead of waiting for a next offer.
TEST(SfuClient, SubscriberCandidatesAfterAnAppliedOfferAreAddedAtOnce) {
  Offline o;
  auto* subscriber = o.client->transport(TransportRole::subscriber);
  ASSERT_TRUE(subscriber);
  o.client->trickle(trickle(1, "candidate:1 1 udp 1 192.168.1.11 4001 typ host"));
  ASSERT_EQ(subscriber->pendingCandidates.size(), 1u);
  // A second local connection plays the server. Its data channel gives the offer a section to
  // negotiate; without a channel or any media the offer would have none.
  webrtc::PeerConnection server(Client::defaultConfig());
  auto channel = server.createDataChannel("ion-sfu", Client::dataChannelOptions());
  // Turns the callback style of createOffer into a task that can be waited for.
  auto creating = webrtc::awaitResult<webrtc::SessionDescription>([&](auto done) { server.createOffer(done); });
  const auto offer = QCoro::waitFor(creating);
  // Applying the offer is what releases the held candidate. The task has to end even though the
  // signal has no connection to carry an answer.
  auto negotiating = o.client->negotiate(offer);
  QCoro::waitFor(negotiating);
  EXPECT_TRUE(subscriber->remoteDescriptionApplied);
  EXPECT_TRUE(subscriber->pendingCandidates.empty()) << "the held one went with the offer";
  o.client->trickle(trickle(1, "candidate:2 1 udp 1 192.168.1.11 4002 typ host"));
  EXPECT_TRUE(subscriber->pendingCandidates.empty()) << "held for an offer that may never come";
}

TEST(SfuClient, TheSignalThatCannotOpenIsReportedOnceAndTheClientNeverJoins) {
  Offline o;
  ASSERT_TRUE(waitUntil([&] { return !o.closes.empty(); }, std::chrono::seconds(5)));
  EXPECT_EQ(o.closes.size(), 1u);
  // The same code that the signalling client reports when its socket cannot be opened.
  EXPECT_EQ(o.closes[0].first, 500);
  EXPECT_FALSE(o.client->joined());
}

TEST(SfuClient, PublisherOffersAreRestrictedToOpusAndH264AndPlainOnesPassUnchanged) {
  const std::string dataOnly =
      "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n"
      "a=mid:0\r\na=sctp-port:5000\r\n";
  // An offer without audio or video has no codecs to choose from and must come back byte for byte.
  webrtc::SessionDescription offer{dataOnly, "offer"};
  Client::setPreferredCodec(offer);
  EXPECT_EQ(offer.sdp, dataOnly);

  const std::string media = dataOnly +
                            "m=video 9 UDP/TLS/RTP/SAVPF 96 102\r\na=mid:1\r\na=rtpmap:96 VP8/90000\r\na=rtpmap:102 H264/90000\r\n"
                            "a=fmtp:102 packetization-mode=1\r\n";
  // The codec filter edits the description in place. Of the payload types 96 (VP8) and 102 (H264)
  // only 102 may stay, both in the media line and in the attributes.
  webrtc::SessionDescription video{media, "offer"};
  Client::setPreferredCodec(video);
  // The line end is part of the search text, so a further payload type after 102 would make the
  // match fail.
  EXPECT_NE(video.sdp.find("m=video 9 UDP/TLS/RTP/SAVPF 102\r\n"), std::string::npos) << video.sdp;
  EXPECT_EQ(video.sdp.find("VP8"), std::string::npos);
}

TEST(SfuClient, AClosedClientHasNoSessionForNewChannels) {
  Offline o;
  auto channel = o.client->createDataChannel("touch");
  // A channel can be created although the client has not joined; it is closing the client that
  // makes the later attempt fail.
  auto made = QCoro::waitFor(channel);
  EXPECT_EQ(made->label(), "touch");
  o.client->close();
  bool failed = false;
  // The client and the flag are passed as parameters, because a coroutine copies its parameters
  // into its frame, while captures would stay behind in the lambda object. Both the call and the
  // co_await are inside the try, so it does not matter which of them throws.
  auto attempt = [](Client* c, bool* failed) -> QCoro::Task<> {
    try {
      auto t = c->createDataChannel("late");
      co_await t;
    } catch (const std::exception& e) {
      *failed = std::string(e.what()) == "no active session, join first";
    }
  };
  auto running = attempt(o.client.get(), &failed);
  // The flag is set only when the error text matches exactly. Any other error, or none, runs into
  // the two second limit.
  EXPECT_TRUE(waitUntil([&] { return failed; }, std::chrono::seconds(2)));
}
