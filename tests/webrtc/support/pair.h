/*
 * Lets a test use callback-style calls as if they returned their result, and joins two peer
 * connections inside one process. Each connection's ICE candidates go straight into the other,
 * while offer and answer are carried across by the test's own call, step by step, each waiting for
 * the one before. The handlers also feed a count of calls that arrive off the Qt thread, which a
 * test can read afterwards.
 */
#pragma once

// Helpers of the adaptor tests: waiting for a callback, and two connections whose
// signalling is a direct function call.

#include "support/event_loop.h"
#include "webrtc/peer_connection.h"
#include "webrtc/display_capture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QThread>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace lumora::webrtc::test {

using lumora::test::waitUntil;
using namespace std::chrono_literals;

// Needs a living QCoreApplication, because its instance is dereferenced.
inline bool onQtThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// T has to be named at the call, since it cannot be deduced from a lambda passed as a
// std::function. A timeout marks the test as failed but does not stop it; the caller then gets a
// failed Result saying "timed out".
template <typename T>
Result<T> wait(std::function<void(Callback<T>)> start, std::chrono::milliseconds timeout = 10s) {
  std::optional<Result<T>> out;
  start([&](Result<T> r) { out = std::move(r); });
  EXPECT_TRUE(waitUntil([&] { return out.has_value(); }, timeout));
  return out.value_or(Result<T>::failure("timed out"));
}

// Linux lists one directory per thread of the process here. Where the path does not exist the list
// is empty and the count is 0.
inline int threadCount() { return int(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()); }

// Counts events that reached user code off the Qt thread.
struct ThreadAudit {
  int calls = 0;
  int offThread = 0;
  void note() {
    ++calls;
    if (!onQtThread()) ++offThread;
  }
};

// Two connections whose signalling is a direct function call.
struct Pair {
  std::unique_ptr<PeerConnection> a =
      std::make_unique<PeerConnection>(nlohmann::json{{"sdpSemantics", "unified-plan"}});
  std::unique_ptr<PeerConnection> b =
      std::make_unique<PeerConnection>(nlohmann::json{{"sdpSemantics", "unified-plan"}});
  ThreadAudit audit;
  std::vector<PeerConnectionState> statesA;

  Pair() {
    a->onIceCandidate = [this](const IceCandidate& c) {
      audit.note();
      // The check allows one side to be reset while the other still gathers; such candidates are
      // counted by the audit and then dropped.
      if (b) b->addIceCandidate(c, [](VoidResult) {});
    };
    b->onIceCandidate = [this](const IceCandidate& c) {
      audit.note();
      if (a) a->addIceCandidate(c, [](VoidResult) {});
    };
    a->onConnectionState = [this](PeerConnectionState s) {
      audit.note();
      statesA.push_back(s);
    };
  }

  // a offers, b answers.
  void negotiate() {
    // The order matters: b must hold the offer before it can create an answer. A failed ASSERT
    // returns from this method only, so the caller runs on.
    auto offer = wait<SessionDescription>([&](auto cb) { a->createOffer(cb); });
    ASSERT_TRUE(offer.ok()) << offer.error;
    ASSERT_TRUE(wait<Done>([&](auto cb) { a->setLocalDescription(*offer.value, cb); }).ok());
    ASSERT_TRUE(wait<Done>([&](auto cb) { b->setRemoteDescription(*offer.value, cb); }).ok());
    auto answer = wait<SessionDescription>([&](auto cb) { b->createAnswer(cb); });
    ASSERT_TRUE(answer.ok()) << answer.error;
    ASSERT_TRUE(wait<Done>([&](auto cb) { b->setLocalDescription(*answer.value, cb); }).ok());
    ASSERT_TRUE(wait<Done>([&](auto cb) { a->setRemoteDescription(*answer.value, cb); }).ok());
  }

  bool connected(std::chrono::milliseconds timeout = 20s) {
    // Looks at a's state alone; b may reach Connected a little later.
    return waitUntil([&] { return a->connectionState() == PeerConnectionState::Connected; }, timeout);
  }
};

// getDisplayMedia, waited for.
inline Result<std::shared_ptr<MediaStream>> capture(DisplayCaptureBackend& backend,
                                                    const DisplayMediaConstraints& constraints) {
  return wait<std::shared_ptr<MediaStream>>([&](auto cb) { backend.getDisplayMedia(constraints, cb); });
}

}  // namespace lumora::webrtc::test
