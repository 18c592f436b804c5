#pragma once

// The SFU signalling client: JSON-RPC requests and notifications over one
// SimpleWebSocket, responses matched to their requests by id.

#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "remote/signal/signal.h"
#include "remote/signal/simple_web_socket.h"

namespace lumora::remote {

class JsonRPCSignal : public Signal {
 public:
  explicit JsonRPCSignal(QString url);
  // Requests still waiting fail with SignalErrorType::closed, on the event
  // loop after this returns.
  ~JsonRPCSignal() override;

  void connect() override;
  QCoro::Task<SessionDescription> join(std::string sid, std::string uid, SessionDescription offer) override;
  QCoro::Task<SessionDescription> offer(SessionDescription offer) override;
  void answer(const SessionDescription& answer) override;
  void trickle(const Trickle& trickle) override;
  void close() override;

  const QString& url() const { return _url; }
  // Requests sent and not yet answered.
  std::size_t pendingRequests() const { return _pending.size(); }

 private:
  struct PendingRequest;
  using PendingPtr = std::shared_ptr<PendingRequest>;

  QCoro::Task<SessionDescription> request(const std::string& id, const std::string& text);
  void _onmessage(const WebSocketPayload& payload);
  void socketClosed(int code, const QString& reason);
  PendingPtr takePending(const std::string& id);
  // Completing a request resumes its awaiter at once; it may destroy this
  // signal. False when it did.
  bool complete(const PendingPtr& pending, SessionDescription answer);
  bool fail(const PendingPtr& pending, SignalErrorType type, const std::string& message);
  template <typename Callback, typename... Args>
  bool notify(const Callback& callback, Args&&... args);

  static QCoro::Task<SessionDescription> awaitAnswer(PendingPtr pending);
  static void failLater(std::vector<PendingPtr> pending, SignalErrorType type, const std::string& message);

  QString _url;
  std::unique_ptr<SimpleWebSocket> _socket;
  // In the order the requests were sent.
  std::vector<PendingPtr> _pending;
  bool _closed = false;
  // Expires with this object: what callers of callbacks check afterwards.
  std::shared_ptr<char> _lifetime = std::make_shared<char>();
};

}  // namespace lumora::remote
