#pragma once

// The signalling connection of one SFU room, as the SFU client sees it.

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <QString>

#include <QCoro/QCoroTask>

#include "remote/signal/json_rpc_message.h"

namespace lumora::remote {

enum class SignalErrorType {
  // The request could not be sent: the WebSocket was not open.
  notConnected,
  // The signal was closed, or its WebSocket closed, before the answer came.
  closed,
  // The server answered the request with an error object.
  serverError,
  // The server's result is not a session description.
  invalidResponse,
};
std::string_view toString(SignalErrorType type);

// How a request failed.
class SignalException : public std::runtime_error {
 public:
  SignalException(SignalErrorType type, const std::string& message);
  SignalErrorType type() const { return _type; }

 private:
  SignalErrorType _type;
};

class Signal {
 public:
  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  virtual ~Signal() = default;

  // Starts opening the connection and returns at once; the outcome arrives
  // through onConnected or onDisconnected.
  virtual void connect() = 0;
  // Requests complete with the server's answer, or fail with a
  // SignalException; each completes exactly once, also when the signal is
  // closed or destroyed while it waits.
  virtual QCoro::Task<SessionDescription> join(std::string sid, std::string uid, SessionDescription offer) = 0;
  virtual QCoro::Task<SessionDescription> offer(SessionDescription offer) = 0;
  // Notifications: nothing comes back; dropped when the connection is not open.
  virtual void answer(const SessionDescription& answer) = 0;
  virtual void trickle(const Trickle& trickle) = 0;
  // Final. Calls no callback itself; onDisconnected follows once.
  virtual void close() = 0;

  // Unset callbacks are skipped. The owner may replace any of them, or
  // destroy the signal, from inside any of them.
  std::function<void(const SessionDescription& offer)> onRemoteOffer;
  std::function<void()> onConnected;
  std::function<void(int code, const QString& reason)> onDisconnected;
  std::function<void(const Trickle& trickle)> onRemoteCandidate;
};

}  // namespace lumora::remote
