/*
 * Builds a loadable plug-in that writes touch frames to a text instead of injecting them.
 * Registration connects the usual method handler to an injector with a text-recording delegate,
 * and the extra export hands the collected text to the test.
 */
#include "recording_plugin.h"

#include <cstring>
#include <memory>
#include <string>

#include "orvane_input_injection/orvane_input_injection_plugin.h"
#include "orvane_input_injection/orvane_input_injection_plugin_c_api.h"

namespace {

using namespace orvane_input_injection;

// Shared by the delegate, which appends, and the export, which reads; nothing clears it, so frames
// add up while the library stays loaded.
std::string& Frames() {
  static std::string frames;
  return frames;
}

class TextRecordingDelegate : public TouchInjectorDelegate {
 public:
  bool InitializeTouchInjection(uint32_t, uint32_t) override { return true; }
  bool InjectTouchInput(const std::vector<PointerTouchRecord>& frame) override {
    std::string line;
    for (const auto& r : frame) {
      if (!line.empty()) line += ';';
      line += std::to_string(r.pointerId) + ',' + std::to_string(r.pointerFlags) + ',' + std::to_string(r.pixelX) +
              ',' + std::to_string(r.pixelY);
    }
    Frames() += line + '\n';
    return true;
  }
  uint32_t GetLastError() const override { return 0; }
};

TouchInjector& RecordingInjector() {
  static TouchInjector injector([] { return std::unique_ptr<TouchInjectorDelegate>(new TextRecordingDelegate); });
  return injector;
}

}  // namespace

void OrvaneInputInjectionPluginCApiRegisterWithRegistrar(OrvanePluginRegistrarRef registrar) {
  RegisterWithRegistrar(registrar, RecordingInjector());
}

extern "C" ORVANE_PLUGIN_EXPORT size_t OrvaneRecordingPluginFrames(char* out, size_t capacity) {
  const std::string& frames = Frames();
  // A null out or too small a buffer copies nothing, so a caller can ask for the length first. No
  // terminating zero is written.
  if (out && capacity >= frames.size()) std::memcpy(out, frames.data(), frames.size());
  return frames.size();
}
