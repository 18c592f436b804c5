/*
 * A touch goes from OrvaneInputInjection to the platform object in one shared slot, and the
 * default object sends it as a "sendTouch" call on the plug-in's channel. Each layer awaits the
 * next, so a failed reply reaches the outer task as an exception.
 */
#include "injection/orvane_input_injection.h"

namespace lumora::injection {
namespace {

std::unique_ptr<OrvaneInputInjectionPlatform>& platformInstance() {
  static std::unique_ptr<OrvaneInputInjectionPlatform> instance;
  return instance;
}

}  // namespace

OrvaneInputInjectionPlatform& OrvaneInputInjectionPlatform::instance() {
  auto& current = platformInstance();
  if (!current) current = std::make_unique<MethodChannelOrvaneInputInjection>();
  return *current;
}

void OrvaneInputInjectionPlatform::setInstance(std::unique_ptr<OrvaneInputInjectionPlatform> platform) {
  // Destroys the previous implementation, so no call on it may still be running; after null, the
  // next instance() builds the default again.
  platformInstance() = std::move(platform);
}

QCoro::Task<void> MethodChannelOrvaneInputInjection::sendTouch(int action, int id, int x, int y) {
  orvane::EncodableMap arguments;
  arguments.Set("action", static_cast<int32_t>(action));
  arguments.Set("id", static_cast<int32_t>(id));
  arguments.Set("x", static_cast<int32_t>(x));
  arguments.Set("y", static_cast<int32_t>(y));
  co_await channel_.invokeMethod("sendTouch", orvane::EncodableValue(std::move(arguments)));
}

QCoro::Task<void> OrvaneInputInjection::sendTouch(int action, int id, int x, int y) {
  co_await OrvaneInputInjectionPlatform::instance().sendTouch(action, id, x, y);
}

}  // namespace lumora::injection
