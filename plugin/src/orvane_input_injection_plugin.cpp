/*
 * Turns method calls from the host into touch events for a TouchInjector. RegisterWithRegistrar
 * builds the plug-in and routes the channel's calls to HandleMethodCall, which answers with the
 * platform text, passes touches to SendTouch or reports the method as not implemented. SendTouch
 * checks the arguments and injects an event with a single point. The injector is only referenced,
 * so it must outlive the plug-in.
 */
#include "orvane_input_injection/orvane_input_injection_plugin.h"

#include <limits>
#include <optional>

namespace orvane_input_injection {
namespace {

// Gives a value only for an int32_t, or for an int64_t within its range: 2147483647 held as
// int64_t passes, 2147483648 yields nullopt.
std::optional<int32_t> ReadInt32(const orvane::EncodableValue& map, const char* key) {
  const orvane::EncodableValue* value = map.Find(key);
  if (!value) return std::nullopt;
  if (const auto* v = std::get_if<int32_t>(value)) return *v;
  if (const auto* v = std::get_if<int64_t>(value)) {
    if (*v >= std::numeric_limits<int32_t>::min() && *v <= std::numeric_limits<int32_t>::max()) {
      return static_cast<int32_t>(*v);
    }
  }
  return std::nullopt;
}

}  // namespace

// Tests from newest to oldest, because each probe also accepts later versions: 6.3 fails the first
// test, passes the one for 6.2 and gives "8". Below 6.1 only the prefix remains.
std::string WindowsVersionText(const VersionProbe& isAtLeast) {
  std::string text = "Windows ";
  if (isAtLeast(10, 0, 0)) {
    text += "10+";
  } else if (isAtLeast(6, 2, 0)) {
    text += "8";
  } else if (isAtLeast(6, 1, 0)) {
    text += "7";
  }
  return text;
}

OrvaneInputInjectionPlugin::OrvaneInputInjectionPlugin(TouchInjector& injector) : injector_(injector) {
  injector_.Init();
}

void OrvaneInputInjectionPlugin::HandleMethodCall(const orvane::MethodCall& call,
                                                  std::unique_ptr<orvane::MethodResult> result) {
  if (call.method == "getPlatformVersion") {
    result->Success(PlatformVersionText());
  } else if (call.method == "sendTouch") {
    SendTouch(call, *result);
  } else {
    result->NotImplemented();
  }
}

void OrvaneInputInjectionPlugin::SendTouch(const orvane::MethodCall& call, orvane::MethodResult& result) {
  if (!std::holds_alternative<orvane::EncodableMap>(call.arguments)) {
    result.Error("InvalidArgument", "Invalid argument");
    return;
  }
  // Kept as optionals so that a missing value differs from zero: x = 0 passes the check below.
  const auto action = ReadInt32(call.arguments, "action");
  const auto id = ReadInt32(call.arguments, "id");
  const auto x = ReadInt32(call.arguments, "x");
  const auto y = ReadInt32(call.arguments, "y");
  // Callers always send all four as 32-bit integers; anything else is refused
  // rather than injected with made-up values.
  if (!action || !id || !x || !y) {
    result.Error("InvalidArgument", "Invalid argument");
    return;
  }
  TouchPointData point;
  point.x = *x;
  point.y = *y;
  point.angle = 0;
  // An id of kMaxContacts + 3 becomes contact 3, so ids that far apart share a contact.
  point.id = *id % static_cast<int32_t>(kMaxContacts);
  TouchEventData event;
  event.type = *action;
  event.points.push_back(point);
  injector_.InjectTouchEvent(event);
  result.Success(true);
}

void RegisterWithRegistrar(OrvanePluginRegistrarRef registrarRef, TouchInjector& injector) {
  orvane::PluginRegistrar registrar(registrarRef);
  if (!registrar.valid()) return;
  // The channel may go at the end of this function: the installed handler holds the codec pointer
  // and the callback, not the channel.
  orvane::MethodChannel channel(registrar.messenger(), kChannelName);
  auto plugin = std::make_unique<OrvaneInputInjectionPlugin>(injector);
  // The registrar keeps the plug-in for the life of the process, so the raw
  // pointer in the handler never outlives it.
  channel.SetMethodCallHandler(
      [pluginPointer = plugin.get()](const orvane::MethodCall& call, std::unique_ptr<orvane::MethodResult> result) {
        pluginPointer->HandleMethodCall(call, std::move(result));
      });
  registrar.AddPlugin(std::move(plugin));
}

}  // namespace orvane_input_injection
