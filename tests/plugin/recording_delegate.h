// A delegate that keeps every frame instead of injecting it.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "orvane_input_injection/touch_injector.h"

namespace orvane_input_injection::test {

// Lets a test see what a TouchInjector asks of its delegate, and choose how the delegate answers.
// The test and the delegates made by RecordingFactory share one Recording, so results can be read
// and refusals switched on while the injector owns the delegate.
struct Recording {
  std::vector<std::pair<uint32_t, uint32_t>> initCalls;  // (max count, feedback mode)
  std::vector<std::vector<PointerTouchRecord>> frames;
  bool refuse = false;  // InjectTouchInput returns false
  uint32_t lastError = 0;
  int delegatesCreated = 0;
};

class RecordingDelegate : public TouchInjectorDelegate {
 public:
  explicit RecordingDelegate(std::shared_ptr<Recording> recording) : recording_(std::move(recording)) {}
  bool InitializeTouchInjection(uint32_t maxCount, uint32_t feedbackMode) override {
    recording_->initCalls.emplace_back(maxCount, feedbackMode);
    return true;
  }
  bool InjectTouchInput(const std::vector<PointerTouchRecord>& frame) override {
    // Stored before the result is decided, so refused frames are in the recording too.
    recording_->frames.push_back(frame);
    return !recording_->refuse;
  }
  uint32_t GetLastError() const override { return recording_->lastError; }

 private:
  std::shared_ptr<Recording> recording_;
};

inline TouchInjectorDelegateFactory RecordingFactory(std::shared_ptr<Recording> recording) {
  // The captured pointer keeps the recording alive for as long as the factory exists.
  return [recording]() -> std::unique_ptr<TouchInjectorDelegate> {
    ++recording->delegatesCreated;
    return std::make_unique<RecordingDelegate>(recording);
  };
}

}  // namespace orvane_input_injection::test
