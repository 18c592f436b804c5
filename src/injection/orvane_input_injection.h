// The app's call side of the touch-injection plug-in.
#pragma once

#include <memory>

#include <qcoro/qcorotask.h>

#include "injection/method_channel.h"

namespace lumora::injection {

inline constexpr const char* kInputInjectionChannel = "orvane_input_injection";

class OrvaneInputInjectionPlatform {
 public:
  virtual ~OrvaneInputInjectionPlatform() = default;
  virtual QCoro::Task<void> sendTouch(int action, int id, int x, int y) = 0;

  // The current implementation; a MethodChannelOrvaneInputInjection is
  // created on first use.
  static OrvaneInputInjectionPlatform& instance();
  static void setInstance(std::unique_ptr<OrvaneInputInjectionPlatform> platform);
};

class MethodChannelOrvaneInputInjection : public OrvaneInputInjectionPlatform {
 public:
  MethodChannelOrvaneInputInjection() : channel_(kInputInjectionChannel) {}
  QCoro::Task<void> sendTouch(int action, int id, int x, int y) override;

 private:
  MethodChannel channel_;
};

class OrvaneInputInjection {
 public:
  // Completes when the plug-in has replied; throws when the reply is an error
  // or the plug-in is not there. Callers that do not wait may drop the task:
  // the call still completes, and its failure goes unreported.
  QCoro::Task<void> sendTouch(int action, int id, int x, int y);
};

}  // namespace lumora::injection
