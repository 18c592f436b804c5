/*
 * Turns request/response traffic over one WebSocket into awaitable tasks. A request gets a fresh
 * id, is parked in _pending and sent; the returned coroutine sleeps on the parked entry until a
 * frame with the same id brings a result or an error, or the connection ends. Other frames go to
 * the owner's callbacks. Resuming a waiter or calling a callback runs outside code that may
 * destroy the signal, so entries are shared with their coroutines and members are read afterwards
 * only once _lifetime is known to be alive.
 */
#include "remote/signal/json_rpc_signal.h"

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

#include <QCoreApplication>
#include <QMetaObject>
#include <QUuid>

#include "remote/logger.h"

namespace lumora::remote {

std::string_view toString(SignalErrorType type) {
  switch (type) {
    case SignalErrorType::notConnected: return "notConnected";
    case SignalErrorType::closed: return "closed";
    case SignalErrorType::serverError: return "serverError";
    case SignalErrorType::invalidResponse: return "invalidResponse";
  }
  // Reached only by a value that is none of the enumerators; the name is then empty.
  return {};
}

// The type is part of the text: closed with "the signal is closed" reads "SignalErrorType.closed:
// the signal is closed".
SignalException::SignalException(SignalErrorType type, const std::string& message)
    : std::runtime_error("SignalErrorType." + std::string(toString(type)) + ": " + message), _type(type) {}

// Shared by _pending and the coroutine that waits, so either may go first. Either answer or error
// must be set before finish(), and there is room for one waiter only.
struct JsonRPCSignal::PendingRequest {
  std::string id;
  bool done = false;
  std::optional<SessionDescription> answer;
  std::exception_ptr error;
  std::coroutine_handle<> waiter;

  void finish() {
    done = true;
    // The handle is cleared before the resume, so a second finish() has nothing left to resume.
    // The resumed code runs inside this call.
    if (std::coroutine_handle<> handle = std::exchange(waiter, {})) handle.resume();
  }
};

namespace {

// A template because PendingRequest is private to JsonRPCSignal: the member awaitAnswer can name
// it, this namespace cannot.
template <typename Pending>
struct AnswerAwaiter {
  std::shared_ptr<Pending> pending;

  // An entry that is already done, as request() makes when the socket is not open, is read without
  // suspending.
  bool await_ready() const noexcept { return pending->done; }
  void await_suspend(std::coroutine_handle<> handle) noexcept { pending->waiter = handle; }
  // The error is checked first because answer is empty whenever a request failed.
  SessionDescription await_resume() const {
    if (pending->error) std::rethrow_exception(pending->error);
    return *pending->answer;
  }
};

std::string newRequestId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

}  // namespace

// The socket is built from _url, since url has been moved from by then; this relies on _url being
// declared before _socket. The callbacks may capture this because the signal owns the socket.
JsonRPCSignal::JsonRPCSignal(QString url) : _url(std::move(url)), _socket(std::make_unique<SimpleWebSocket>(_url)) {
  _socket->onOpen = [this] { notify(onConnected); };
  _socket->onClose = [this](int code, const QString& reason) { socketClosed(code, reason); };
  _socket->onMessage = [this](const WebSocketPayload& payload) { _onmessage(payload); };
}

JsonRPCSignal::~JsonRPCSignal() {
  // Resuming the awaiters here would run their code inside this destructor.
  failLater(std::exchange(_pending, {}), SignalErrorType::closed, "the signal was destroyed");
}

// Returns false only when the callback destroyed this signal. The call goes through a copy, since
// the callback may replace the very member it was started from, which would destroy a function
// still running.
template <typename Callback, typename... Args>
bool JsonRPCSignal::notify(const Callback& callback, Args&&... args) {
  if (!callback) return true;
  const std::weak_ptr<char> alive = _lifetime;
  const Callback call = callback;
  call(std::forward<Args>(args)...);
  return !alive.expired();
}

void JsonRPCSignal::connect() {
  if (_closed) return;
  _socket->connect();
}

QCoro::Task<SessionDescription> JsonRPCSignal::join(std::string sid, std::string uid, SessionDescription offer) {
  // The same id goes into the text and into the parked entry; that is what ties the server's
  // answer to this call.
  const std::string id = newRequestId();
  return request(id, encodeJoinRequest(sid, uid, offer, id));
}

QCoro::Task<SessionDescription> JsonRPCSignal::offer(SessionDescription offer) {
  const std::string id = newRequestId();
  return request(id, encodeOfferRequest(offer, id));
}

void JsonRPCSignal::answer(const SessionDescription& answer) {
  _socket->send(QString::fromStdString(encodeAnswerNotification(answer)));
}

void JsonRPCSignal::trickle(const Trickle& trickle) {
  _socket->send(QString::fromStdString(encodeTrickleNotification(trickle)));
}

// Not a coroutine itself: the id is copied and the text sent before it returns, so the references
// need not outlive the call. Only awaitAnswer suspends.
QCoro::Task<SessionDescription> JsonRPCSignal::request(const std::string& id, const std::string& text) {
  auto pending = std::make_shared<PendingRequest>();
  pending->id = id;
  if (_closed || !_socket->isOpen()) {
    // The text would be dropped, so no answer can come: fail now instead of
    // waiting for ever. The task is complete before the caller awaits it.
    pending->done = true;
    // A closed signal also has no open socket, so _closed is asked first and decides which of the
    // two errors is reported.
    pending->error = std::make_exception_ptr(
        SignalException(_closed ? SignalErrorType::closed : SignalErrorType::notConnected,
                        _closed ? "the signal is closed" : "the WebSocket is not open"));
    return awaitAnswer(std::move(pending));
  }
  // Parked before the send, so the entry exists before anything can arrive for its id.
  _pending.push_back(pending);
  _socket->send(QString::fromStdString(text));
  return awaitAnswer(std::move(pending));
}

// Static and holding only the shared state: nothing of the signal is touched
// after the answer arrives, so the signal may be gone by then.
QCoro::Task<SessionDescription> JsonRPCSignal::awaitAnswer(PendingPtr pending) {
  AnswerAwaiter<PendingRequest> awaiter{std::move(pending)};
  SessionDescription answer = co_await awaiter;
  co_return answer;
}

// Stores the errors now but resumes the waiters from the event loop, so that close() and the
// destructor return before any waiting code runs.
void JsonRPCSignal::failLater(std::vector<PendingPtr> pending, SignalErrorType type, const std::string& message) {
  if (pending.empty()) return;
  for (const PendingPtr& request : pending)
    request->error = std::make_exception_ptr(SignalException(type, message));
  // The lambda owns the entries and runs in the context of the application object, so it needs
  // nothing from the signal, which may be gone by then.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [pending = std::move(pending)] {
        for (const PendingPtr& request : pending) request->finish();
      },
      Qt::QueuedConnection);
}

// Removes the entry as it hands it out, so a request ends once: a second response with the same id
// finds nothing and is only logged. Null when no request waits under that id.
JsonRPCSignal::PendingPtr JsonRPCSignal::takePending(const std::string& id) {
  for (auto it = _pending.begin(); it != _pending.end(); ++it) {
    if ((*it)->id != id) continue;
    PendingPtr found = *it;
    _pending.erase(it);
    return found;
  }
  return nullptr;
}

// The pending argument must be the caller's own pointer, not an element of _pending, because
// finish() may destroy the signal and its vector. The weak pointer is taken beforehand for the
// same reason.
bool JsonRPCSignal::complete(const PendingPtr& pending, SessionDescription answer) {
  const std::weak_ptr<char> alive = _lifetime;
  pending->answer = std::move(answer);
  pending->finish();
  return !alive.expired();
}

bool JsonRPCSignal::fail(const PendingPtr& pending, SignalErrorType type, const std::string& message) {
  const std::weak_ptr<char> alive = _lifetime;
  pending->error = std::make_exception_ptr(SignalException(type, message));
  pending->finish();
  return !alive.expired();
}

void JsonRPCSignal::close() {
  if (_closed) return;
  _closed = true;
  // _pending is emptied here, so the later socketClosed() finds none of these requests and just
  // passes the end on to onDisconnected.
  failLater(std::exchange(_pending, {}), SignalErrorType::closed, "the signal was closed");
  _socket->close();
}

void JsonRPCSignal::socketClosed(int code, const QString& reason) {
  // Set before any waiter resumes: one that sends a new request from there gets it failed at once
  // instead of parked with nobody left to end it.
  _closed = true;
  // Each failure resumes an awaiter, which may destroy this signal; the
  // requests are held here so that every one of them still fails.
  std::vector<PendingPtr> pending = std::exchange(_pending, {});
  const std::weak_ptr<char> alive = _lifetime;
  const std::string message = "the WebSocket closed: code " + std::to_string(code);
  for (const PendingPtr& request : pending) {
    request->error = std::make_exception_ptr(SignalException(SignalErrorType::closed, message));
    request->finish();
  }
  if (alive.expired()) return;
  notify(onDisconnected, code, reason);
}

// Sorts one frame to a callback or to the request it answers. Each branch returns right after
// handing over, because the signal may no longer exist then. An ignored message matches no branch
// and has no effect beyond the log.
void JsonRPCSignal::_onmessage(const WebSocketPayload& payload) {
  Logger& log = Logger::instance();
  if (const auto* data = std::get_if<QByteArray>(&payload)) {
    log.debug(QStringLiteral("msg: <binary frame of %1 bytes>").arg(data->size()));
    log.error(QStringLiteral("onmessage: err => a binary frame is not a JSON-RPC message"));
    return;
  }
  const QString& text = std::get<QString>(payload);
  log.debug(QStringLiteral("msg: ") + text);

  IncomingMessage message;
  // Only the parsing is inside the try block, so an exception thrown by a callback is not mistaken
  // for a malformed frame.
  try {
    message = parseIncomingMessage(text.toStdString());
  } catch (const MessageFormatError& e) {
    log.error(QStringLiteral("onmessage: err => ") + QString::fromStdString(e.what()));
    return;
  }

  if (auto* offer = std::get_if<RemoteOfferMessage>(&message)) {
    notify(onRemoteOffer, offer->description);
    return;
  }
  if (auto* trickle = std::get_if<RemoteTrickleMessage>(&message)) {
    notify(onRemoteCandidate, trickle->trickle);
    return;
  }
  if (auto* response = std::get_if<ResponseMessage>(&message)) {
    // A response to another id leaves the waiting requests alone: only its
    // own response or error ends a request.
    PendingPtr pending = response->id ? takePending(*response->id) : nullptr;
    // A malformed result still ends its own request, with invalidResponse; without a matching id
    // it is only logged.
    if (!response->description) {
      log.error(QStringLiteral("onmessage: err => ") + QString::fromStdString(response->resultError));
      if (pending) fail(pending, SignalErrorType::invalidResponse, response->resultError);
      return;
    }
    if (!pending) {
      log.debug(QStringLiteral("response to no waiting request, id => ") +
                QString::fromStdString(response->id.value_or("null")));
      return;
    }
    complete(pending, std::move(*response->description));
    return;
  }
  if (auto* error = std::get_if<ErrorMessage>(&message)) {
    log.error(QStringLiteral("error: code => ") + QString::fromStdString(error->code) +
              QStringLiteral(", message => ") + QString::fromStdString(error->message));
    // Without an id the error cannot be tied to a request.
    if (PendingPtr pending = error->id ? takePending(*error->id) : nullptr)
      fail(pending, SignalErrorType::serverError, "code " + error->code + ": " + error->message);
    return;
  }
}

}  // namespace lumora::remote
