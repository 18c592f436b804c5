// The remote screen session and its SFU client may be dropped inside any of their
// callbacks, against the SFU stand-in in a network namespace. Also run under the
// sanitizers by the test command.
#include "peers/cpp/sfu_peer_client.h"
#include "remote/remote_screen_client.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

using namespace lumora;
using namespace lumora::remote;
using lumora::test::SfuPeer;
using lumora::test::spinFor;
using lumora::test::waitUntil;
using namespace std::chrono_literals;

TEST(RemoteScreenLifecycle, TheSessionMayBeDroppedOrRemovedInsideItsCallbacks) {
  enum class When { streamReady, closed };
  enum class What { drop, remove };
  struct Case {
    const char* name;
    When when;
    What what;
  };
  const std::vector<Case> cases = {
      {"dropped when the stream is ready", When::streamReady, What::drop},
      {"removed when the stream is ready", When::streamReady, What::remove},
      {"dropped when the room closes", When::closed, What::drop},
      {"removed when the room closes", When::closed, What::remove},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SfuPeer peer;
    ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
    ASSERT_TRUE(peer.publish("H264", 320, 180, 30));
    auto client = std::make_unique<RemoteScreenClient>(nullptr);
    int fired = 0;
    auto act = [&] {
      ++fired;
      if (c.what == What::drop) client.reset();
      else client->remove();  // what the controller does; runs inside the SFU client's callback
    };
    auto task = client->handleRemoteScreenInfo(
        peer.wsUrl().toString().toStdString(), "room", [&] { if (c.when == When::streamReady && fired == 0) act(); },
        [&](int, std::string) { if (c.when == When::closed && fired == 0) act(); });
    QCoro::waitFor(task);
    if (c.when == When::closed) {
      ASSERT_TRUE(waitUntil([&] { return client && client->renderer().hasFrame(); }, 30s));
      ASSERT_TRUE(peer.closeClient(1000, "bye"));
    }
    ASSERT_TRUE(waitUntil([&] { return fired > 0; }, 30s));
    spinFor(500ms);  // late frames, candidates and the socket's end find nobody
    EXPECT_EQ(fired, 1);
    if (c.what == What::remove && client) {
      EXPECT_EQ(client->sfuClient(), nullptr);
    }
  }
}
