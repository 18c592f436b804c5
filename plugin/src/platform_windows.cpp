// Windows: touch injection through USER32, version test through KERNEL32.
#include <windows.h>

#include "orvane_input_injection/orvane_input_injection_plugin.h"
#include "orvane_input_injection/touch_injector.h"

namespace orvane_input_injection {

static_assert(kPointerTypeTouch == PT_TOUCH);
static_assert(kPointerFlagNew == POINTER_FLAG_NEW && kPointerFlagInRange == POINTER_FLAG_INRANGE &&
              kPointerFlagInContact == POINTER_FLAG_INCONTACT && kPointerFlagPrimary == POINTER_FLAG_PRIMARY &&
              kPointerFlagCanceled == POINTER_FLAG_CANCELED && kPointerFlagDown == POINTER_FLAG_DOWN &&
              kPointerFlagUpdate == POINTER_FLAG_UPDATE && kPointerFlagUp == POINTER_FLAG_UP);
static_assert(kTouchFlagNone == TOUCH_FLAG_NONE && kTouchMaskContactArea == TOUCH_MASK_CONTACTAREA &&
              kTouchMaskOrientation == TOUCH_MASK_ORIENTATION && kTouchMaskPressure == TOUCH_MASK_PRESSURE);
static_assert(kTouchFeedbackDefault == TOUCH_FEEDBACK_DEFAULT);

namespace {

using InitializeTouchInjectionFn = BOOL(WINAPI*)(UINT32, DWORD);
using InjectTouchInputFn = BOOL(WINAPI*)(UINT32, const POINTER_TOUCH_INFO*);

// Both functions exist only from Windows 8 on (and not at all under Wine), so
// they are looked up at run time instead of being imported.
class TouchInjectorWinDelegate : public TouchInjectorDelegate {
 public:
  TouchInjectorWinDelegate(InitializeTouchInjectionFn initialize, InjectTouchInputFn inject)
      : initialize_(initialize), inject_(inject) {}

  bool InitializeTouchInjection(uint32_t maxCount, uint32_t feedbackMode) override {
    return initialize_(maxCount, feedbackMode) != FALSE;
  }

  bool InjectTouchInput(const std::vector<PointerTouchRecord>& frame) override {
    std::vector<POINTER_TOUCH_INFO> infos(frame.size());
    for (size_t i = 0; i < frame.size(); ++i) {
      const PointerTouchRecord& r = frame[i];
      POINTER_TOUCH_INFO& info = infos[i];
      ZeroMemory(&info, sizeof(info));
      info.pointerInfo.pointerType = static_cast<POINTER_INPUT_TYPE>(r.pointerType);
      info.pointerInfo.pointerId = r.pointerId;
      info.pointerInfo.pointerFlags = r.pointerFlags;
      info.pointerInfo.ptPixelLocation.x = r.pixelX;
      info.pointerInfo.ptPixelLocation.y = r.pixelY;
      info.touchFlags = r.touchFlags;
      info.touchMask = r.touchMask;
      info.rcContact.left = r.contactLeft;
      info.rcContact.top = r.contactTop;
      info.rcContact.right = r.contactRight;
      info.rcContact.bottom = r.contactBottom;
      info.orientation = r.orientation;
      info.pressure = r.pressure;
    }
    return inject_(static_cast<UINT32>(infos.size()), infos.data()) != FALSE;
  }

  uint32_t GetLastError() const override { return ::GetLastError(); }

 private:
  InitializeTouchInjectionFn initialize_;
  InjectTouchInputFn inject_;
};

bool IsWindowsVersionOrGreater(uint32_t major, uint32_t minor, uint16_t servicePackMajor) {
  OSVERSIONINFOEXW info;
  ZeroMemory(&info, sizeof(info));
  info.dwOSVersionInfoSize = sizeof(info);
  info.dwMajorVersion = major;
  info.dwMinorVersion = minor;
  info.wServicePackMajor = servicePackMajor;
  DWORDLONG mask = 0;
  mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
  return VerifyVersionInfoW(&info, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask) != FALSE;
}

}  // namespace

std::unique_ptr<TouchInjectorDelegate> CreatePlatformTouchInjectorDelegate() {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (!user32) user32 = LoadLibraryW(L"user32.dll");
  if (!user32) return nullptr;
  auto initialize =
      reinterpret_cast<InitializeTouchInjectionFn>(reinterpret_cast<void*>(GetProcAddress(user32, "InitializeTouchInjection")));
  auto inject = reinterpret_cast<InjectTouchInputFn>(reinterpret_cast<void*>(GetProcAddress(user32, "InjectTouchInput")));
  if (!initialize || !inject) return nullptr;
  return std::make_unique<TouchInjectorWinDelegate>(initialize, inject);
}

std::string PlatformVersionText() { return WindowsVersionText(&IsWindowsVersionOrGreater); }

}  // namespace orvane_input_injection
