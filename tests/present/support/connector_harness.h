/*
 * Runs a WebRTCConnector against real peer connections while the screen capture is replaced by
 * generated GStreamer test sources. A test sets the flags of FakeCapture, starts a call through
 * Harness, and then looks at the recorded capture requests and the signal messages collected in
 * sent. Capture completions and coroutines both need the Qt event loop, so the helpers here spin
 * it while they wait.
 */
#pragma once

// The screen-sharing connector on the real engine adaptor with a generated capture.

#include "present/webrtc_connector.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <QCoro/QCoroTask>

#include <optional>
#include <string>
#include <vector>

namespace lumora::present::test {

using lumora::test::waitUntil;
using namespace std::chrono_literals;

// Captures with test sources and remembers what it was asked.
class FakeCapture : public webrtc::DisplayCaptureBackend {
 public:
  std::vector<webrtc::DisplayMediaConstraints> asked;
  // A stream is added as soon as it is created, so with hold set it is visible here before the
  // connector has received it.
  std::vector<std::shared_ptr<webrtc::MediaStream>> given;
  // Read at the moment of the request, like hold, so both must be set before the call that they
  // are meant to affect.
  bool fail = false;

  std::vector<webrtc::CaptureSource> listSources(const std::vector<webrtc::CaptureSourceKind>&) override { return {}; }

  // Held back: completions wait here until the test calls release().
  bool hold = false;
  std::vector<std::function<void()>> held;

  void getDisplayMedia(const webrtc::DisplayMediaConstraints& c,
                       webrtc::Callback<std::shared_ptr<webrtc::MediaStream>> done) override {
    using StreamResult = webrtc::Result<std::shared_ptr<webrtc::MediaStream>>;
    asked.push_back(c);
    // The result starts as a failure and is replaced once a stream exists, so setting fail needs
    // no branch of its own.
    StreamResult result = StreamResult::failure("No window with id " + c.deviceId);
    if (!fail) {
      std::vector<std::shared_ptr<webrtc::MediaStreamTrack>> tracks;
      // The source is sized from the requested constraints. The cast to int drops a fraction in
      // the frame rate, so 29.97 would ask for 29/1.
      const std::string video = "videotestsrc is-live=true ! video/x-raw,format=I420,width=" + std::to_string(c.width) +
                                ",height=" + std::to_string(c.height) +
                                ",framerate=" + std::to_string(int(c.frameRate)) + "/1";
      tracks.push_back(webrtc::MediaStreamTrack::fromDescription("video", "test", video));
      if (c.audio)
        tracks.push_back(webrtc::MediaStreamTrack::fromDescription("audio", "tone", "audiotestsrc is-live=true"));
      auto stream = std::make_shared<webrtc::MediaStream>(tracks);
      given.push_back(stream);
      result = StreamResult::success(stream);
    }
    // Copies of the callback and the result are captured, because the completion runs after this
    // function has returned: from the event loop, or later from release().
    auto complete = [done, result] { done(result); };
    if (hold)
      held.push_back(complete);
    else
      QTimer::singleShot(0, complete);
  }

  void release() {
    // The list is emptied before the callbacks run, so one that asks for another capture adds to a
    // fresh list instead of changing the one being iterated. That new request waits for the next
    // release().
    for (auto& fn : std::exchange(held, {})) fn();
  }
};

struct Harness {
  std::shared_ptr<FakeCapture> capture = std::make_shared<FakeCapture>();
  std::vector<channel::PresentSignalMessage> sent;
  // Declared last and therefore destroyed first, while sent and capture still exist. The
  // connector's callback holds this harness's address, so the harness must stay where it was
  // constructed.
  std::unique_ptr<WebRTCConnector> connector;

  explicit Harness(bool systemAudio, bool refuseCodecPreferences = false) {
    WebRTCConnector::Engine engine;
    engine.capture = capture;
    engine.createPeerConnection = [refuseCodecPreferences](const nlohmann::json& configuration) {
      webrtc::PeerConnection::Options options;
      options.refuseCodecPreferences = refuseCodecPreferences;
      return std::make_unique<webrtc::PeerConnection>(configuration, options);
    };
    connector = std::make_unique<WebRTCConnector>([this](const channel::PresentSignalMessage& m) { sent.push_back(m); },
                                                  systemAudio, engine);
  }

  void call(const std::string& id, webrtc::CaptureSourceKind kind) {
    // Blocks on the event loop until makeCall ends. A call that is expected to throw belongs in
    // errorOf instead.
    QCoro::waitFor(connector->makeCall({id, "source", kind, {}}, std::vector<channel::RtcIceServer>{}));
  }

  std::optional<std::string> offer() const {
    // Returns the first offer that was sent, not the latest, and nothing if there has been none
    // yet.
    for (const auto& s : sent)
      if (s.signalType == channel::SignalMessageType::offer) return s.sdp;
    return std::nullopt;
  }
};

// Runs a task to its end on the event loop and returns its error text, if any.
// (QCoro::waitFor of this QCoro version never returns when the task throws.)
inline std::optional<std::string> errorOf(QCoro::Task<> task) {
  bool finished = false;
  std::optional<std::string> error;
  // The task is passed as a parameter so that it lives in the coroutine's own frame. The flags are
  // captured by reference, so this lambda and the locals must outlive the run.
  auto driver = [&](QCoro::Task<> t) -> QCoro::Task<> {
    try {
      co_await t;
    } catch (const std::exception& e) {
      error = e.what();
    }
    finished = true;
  };
  auto running = driver(std::move(task));
  // A task that takes longer than ten seconds is recorded as a test failure here, and the returned
  // error is then empty.
  EXPECT_TRUE(waitUntil([&] { return finished; }, 10s));
  return error;
}

}  // namespace lumora::present::test
