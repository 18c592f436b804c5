// The plug-in object and its method handler on the channel
// "orvane_input_injection".
#ifndef ORVANE_INPUT_INJECTION_PLUGIN_H_
#define ORVANE_INPUT_INJECTION_PLUGIN_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "orvane/plugin_registrar.h"
#include "orvane_input_injection/touch_injector.h"

namespace orvane_input_injection {

inline constexpr const char* kChannelName = "orvane_input_injection";

// True when the running system is at least (major, minor, service pack major).
using VersionProbe = std::function<bool(uint32_t major, uint32_t minor, uint16_t servicePackMajor)>;

// "Windows " followed by "10+", "8", "7" or nothing, from the first probe that holds.
std::string WindowsVersionText(const VersionProbe& isAtLeast);
// What "getPlatformVersion" answers on this platform.
std::string PlatformVersionText();

class OrvaneInputInjectionPlugin : public orvane::Plugin {
 public:
  // Initialises the injector; every plug-in object does so again.
  explicit OrvaneInputInjectionPlugin(TouchInjector& injector = SharedTouchInjector());

  void HandleMethodCall(const orvane::MethodCall& call, std::unique_ptr<orvane::MethodResult> result);

 private:
  void SendTouch(const orvane::MethodCall& call, orvane::MethodResult& result);

  TouchInjector& injector_;
};

// Registration as the export performs it, on any injector.
void RegisterWithRegistrar(OrvanePluginRegistrarRef registrar, TouchInjector& injector);

}  // namespace orvane_input_injection

#endif  // ORVANE_INPUT_INJECTION_PLUGIN_H_
