// The direct way to a display exactly as the app dials it: a real display
// code, no test override of the address, a TLS display endpoint listening on
// the address the code names, port 5100. Display codes decode to private
// addresses only, so this program runs in a network namespace of its own
// (scripts/netns-run.sh: v0 = 192.168.1.10, v1 = 192.168.1.11).

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "channel/display_channel_connector.h"
#include "support/event_loop.h"
#include "support/netns.h"
#include "test_pki.h"
#include "test_servers.h"

using namespace lumora::channel;
using namespace lumora::channel::test;
using lumora::test::insidePrivateNamespace;
using lumora::test::waitUntil;

namespace {

TEST(DirectConnection, ReachesTheDisplayAtTheAddressOfItsCode) {
  ASSERT_TRUE(insidePrivateNamespace()) << "run through scripts/netns-run.sh (ctest does)";
  const QString code = QStringLiteral("7E");
  const DisplayCode decoded = decodeDisplayCode(code.toStdString());
  ASSERT_EQ(decoded.ipAddress, "192.168.1.10");
  ASSERT_EQ(decoded.instanceIndex, 0);

  TestDisplay display(TestPki::instance().selfSignedServer(), kDisplayChannelPort,
                      QHostAddress(QStringLiteral("192.168.1.10")));
  QStringList lines;
  std::vector<std::shared_ptr<DisplayChannelClient>> winners;
  std::vector<ChannelConnectorError> errors;
  {
    DisplayChannelConnector connector(QStringLiteral("client-3"), decoded, code, QStringLiteral("OTP-42"),
                                      makeDirectFactory([&](const QString& line) { lines << line; }),
                                      makeTunnelFactory(),
                                      [](std::int64_t) -> QCoro::Task<QString> { co_return QString(); });
    connector.onConnected = [&](std::shared_ptr<DisplayChannelClient> client) { winners.push_back(client); };
    connector.onOpenFailed = [&](ChannelConnectorError error) { errors.push_back(error); };
    connector.open();
    ASSERT_TRUE(waitUntil([&] { return !winners.empty() || !errors.empty(); }, std::chrono::seconds(10)));
  }

  ASSERT_FALSE(display.requestLines.empty());
  EXPECT_TRUE(display.requestLines[0].startsWith("GET /?clientId=client-3&displayCode=7E&token=OTP-42 "))
      << display.requestLines[0].toStdString();
  EXPECT_EQ(winners.size(), 1u);
  EXPECT_TRUE(errors.empty()) << toString(errors.at(0));
  // Logs keep the URL as the channel built it.
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(lines[0], "direct connection: wss://192.168.1.10:5100?clientId=client-3&displayCode=7E&token=*** connect}");

  for (auto& client : winners) client->close();
  winners.clear();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
