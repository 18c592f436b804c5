#pragma once

#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <vector>

namespace lumora::test {

// Accepts TCP connections on 127.0.0.1 and never sends a byte: a server that took the
// connection and hangs.
class SilentServer : public QObject {
 public:
  SilentServer();
  quint16 port() const { return _server.serverPort(); }
  int accepted() const { return static_cast<int>(_sockets.size()); }
  // Connections that the client has closed since.
  int closedByPeer() const;

 private:
  QTcpServer _server;
  std::vector<QPointer<QTcpSocket>> _sockets;
};

}  // namespace lumora::test
