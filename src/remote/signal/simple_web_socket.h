#pragma once

// One WebSocket to an SFU signalling server. Accepts any server certificate,
// gives up on an opening after 2 seconds, never reconnects.

#include <chrono>
#include <functional>
#include <variant>

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QWebSocket;

namespace lumora::remote {

// A text frame arrives as QString, a binary frame as QByteArray.
using WebSocketPayload = std::variant<QString, QByteArray>;

class SimpleWebSocket : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kConnectTimeout{2000};
  // How long a closing handshake may take before the connection is cut.
  static constexpr std::chrono::milliseconds kCloseTimeout{2000};

  explicit SimpleWebSocket(QString url, QObject* parent = nullptr);
  ~SimpleWebSocket() override;

  // Starts the one opening of this socket and returns at once. Failures come
  // through onClose(500, error text), never to the caller.
  void connect();
  // Sends one text frame when open; drops the text otherwise.
  void send(const QString& text);
  // Final. Abandons an opening in progress, or starts the closing handshake.
  // Calls no callback itself; onClose follows once (unless it already came).
  void close();

  const QString& url() const { return _url; }
  bool isOpen() const { return _state == State::open; }

  // The owner may replace any of these, or destroy this object, from inside
  // any of them. onClose is raised at most once.
  std::function<void()> onOpen;
  std::function<void(const WebSocketPayload& payload)> onMessage;
  std::function<void(int code, const QString& reason)> onClose;

 private:
  enum class State { notConnected, connecting, open, closed };

  template <typename Callback, typename... Args>
  bool notify(const Callback& callback, Args&&... args);
  void _connectForSelfSignedCert();
  void attemptSucceeded();
  void attemptFailed(const QString& error);
  void listen();
  void reportClose(int code, const QString& reason);
  void postClose(int code, const QString& reason);
  void dropSocket(QPointer<QWebSocket>& slot);

  QString _url;
  State _state = State::notConnected;
  bool _closeReported = false;
  bool _insideClose = false;
  // The socket of the opening in progress, then the open socket.
  QPointer<QWebSocket> _attemptSocket;
  QPointer<QWebSocket> _socket;
  QString _streamError;
  QTimer _connectTimer;
  QTimer _closeTimer;
};

}  // namespace lumora::remote
