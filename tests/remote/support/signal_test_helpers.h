#pragma once

// Observers for a Signal's callbacks and its requests, shared by the
// signalling tests.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QString>

#include <QCoro/QCoroTask>

#include "remote/signal/signal.h"

namespace lumora::remote::test {

struct SignalEvents {
  int connected = 0;
  std::vector<SessionDescription> offers;
  std::vector<Trickle> candidates;
  std::vector<std::pair<int, QString>> disconnects;

  void attach(Signal& signal) {
    signal.onConnected = [this] { ++connected; };
    signal.onRemoteOffer = [this](const SessionDescription& offer) { offers.push_back(offer); };
    signal.onRemoteCandidate = [this](const Trickle& trickle) { candidates.push_back(trickle); };
    signal.onDisconnected = [this](int code, const QString& reason) { disconnects.emplace_back(code, reason); };
  }
};

// What became of one request.
struct RequestOutcome {
  int completions = 0;
  std::optional<SessionDescription> answer;
  std::optional<SignalErrorType> error;
  std::string what;
  bool done() const { return completions > 0; }
};

// Awaits the request and records its outcome; `then` runs right after, still
// inside the resumption that delivered it.
inline QCoro::Task<> collect(QCoro::Task<SessionDescription> request, std::shared_ptr<RequestOutcome> outcome,
                             std::function<void()> then = {}) {
  try {
    SessionDescription answer = co_await request;
    outcome->answer = std::move(answer);
  } catch (const SignalException& e) {
    outcome->error = e.type();
    outcome->what = e.what();
  }
  ++outcome->completions;
  if (then) then();
}

}  // namespace lumora::remote::test
