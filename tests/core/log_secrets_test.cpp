// The log file after a connect that fails: the controller, built as the app
// builds it, dials a loopback port where nothing listens with a one-time
// password; every line it and the channel layers write reaches the file, and the
// password must not be among them.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "core/channel_provider.h"
#include "core/logging.h"
#include "support/event_loop.h"
#include "test_servers.h"

namespace lumora::core {
namespace {

using namespace std::chrono_literals;

TEST(LogFileSecrets, AFailedConnectLeavesNoOneTimePasswordInTheLogFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath("lumora-sender.log");
  const quint16 port = channel::test::unusedPort();
  auto dependencies = ChannelProvider::defaultDependencies();
  dependencies.directBaseUri = QUrl(QStringLiteral("wss://127.0.0.1:%1").arg(port));
  ChannelProvider provider(QStringLiteral("https://gateway.invalid/instances"), std::move(dependencies));
  provider.makeToast = [](const QString&) {};
  provider.closeStackedPages = [] {};

  installLogHandler({true, path});  // debug lines too: everything that is written
  provider.startConnect(QStringLiteral("7-E"), QStringLiteral("9137"));
  const bool failed = lumora::test::waitUntil([&] { return provider.connectError().has_value(); }, 30s);
  removeLogHandler();
  ASSERT_TRUE(failed);
  EXPECT_EQ(provider.connectError(), ChannelConnectError::networkError);

  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QString text = QString::fromUtf8(file.readAll());
  // The file holds the attempt, its URL with the password's place, and the outcome.
  EXPECT_TRUE(text.contains(QStringLiteral("127.0.0.1:%1").arg(port))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("token=***"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("Failed to open channel ChannelConnectorError.networkError")))
      << text.toStdString();
  // The client id and the port are random and could hold the digits by chance.
  text.remove(provider.clientId());
  text.remove(QString::number(port));
  EXPECT_FALSE(text.contains(QStringLiteral("9137"))) << text.toStdString();
}

}  // namespace
}  // namespace lumora::core
