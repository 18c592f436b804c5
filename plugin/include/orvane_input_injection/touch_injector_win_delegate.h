// Windows delegate: USER32 touch injection through functions looked up at run
// time (they do not exist before Windows 8, nor under Wine).
#ifndef ORVANE_INPUT_INJECTION_TOUCH_INJECTOR_WIN_DELEGATE_H_
#define ORVANE_INPUT_INJECTION_TOUCH_INJECTOR_WIN_DELEGATE_H_

#include <windows.h>

#include "orvane_input_injection/touch_injector.h"

namespace orvane_input_injection {

using InitializeTouchInjectionFunction = BOOL(WINAPI*)(UINT32 maxCount, DWORD feedbackMode);
using InjectTouchInputFunction = BOOL(WINAPI*)(UINT32 count, const POINTER_TOUCH_INFO* contacts);

POINTER_TOUCH_INFO ToPointerTouchInfo(const PointerTouchRecord& record);

class TouchInjectorWinDelegate : public TouchInjectorDelegate {
 public:
  TouchInjectorWinDelegate(InitializeTouchInjectionFunction initialize, InjectTouchInputFunction inject)
      : initialize_(initialize), inject_(inject) {}

  bool InitializeTouchInjection(uint32_t maxCount, uint32_t feedbackMode) override;
  bool InjectTouchInput(const std::vector<PointerTouchRecord>& frame) override;
  uint32_t GetLastError() const override { return ::GetLastError(); }

 private:
  InitializeTouchInjectionFunction initialize_;
  InjectTouchInputFunction inject_;
};

}  // namespace orvane_input_injection

#endif  // ORVANE_INPUT_INJECTION_TOUCH_INJECTOR_WIN_DELEGATE_H_
