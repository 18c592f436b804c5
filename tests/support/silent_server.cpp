/*
 * Accepts connections and keeps them open without reading or replying. Entries stay in _sockets
 * after a connection ends, so accepted() counts past ones too.
 */
#include "support/silent_server.h"

namespace lumora::test {

SilentServer::SilentServer() {
  if (!_server.listen(QHostAddress::LocalHost, 0)) qFatal("silent server cannot listen");
  QObject::connect(&_server, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* socket = _server.nextPendingConnection()) {
      socket->setParent(this);
      _sockets.emplace_back(socket);
    }
  });
}

int SilentServer::closedByPeer() const {
  int n = 0;
  // A null pointer means the socket object is already deleted, which counts as closed.
  for (const auto& socket : _sockets) n += (!socket || socket->state() != QAbstractSocket::ConnectedState) ? 1 : 0;
  return n;
}

}  // namespace lumora::test
