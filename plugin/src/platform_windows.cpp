// Windows: touch injection through USER32, version test through KERNEL32.
#include <windows.h>

#include "orvane_input_injection/orvane_input_injection_plugin.h"
#include "orvane_input_injection/touch_injector.h"
#include "orvane_input_injection/touch_injector_win_delegate.h"

namespace orvane_input_injection {

// ToPointerTouchInfo copies types, flags and masks as plain numbers, so the portable constants
// must equal those of Windows; a difference stops the build here.
static_assert(kPointerTypeTouch == PT_TOUCH);
static_assert(kPointerFlagNew == POINTER_FLAG_NEW && kPointerFlagInRange == POINTER_FLAG_INRANGE &&
              kPointerFlagInContact == POINTER_FLAG_INCONTACT && kPointerFlagPrimary == POINTER_FLAG_PRIMARY &&
              kPointerFlagCanceled == POINTER_FLAG_CANCELED && kPointerFlagDown == POINTER_FLAG_DOWN &&
              kPointerFlagUpdate == POINTER_FLAG_UPDATE && kPointerFlagUp == POINTER_FLAG_UP);
static_assert(kTouchFlagNone == TOUCH_FLAG_NONE && kTouchMaskContactArea == TOUCH_MASK_CONTACTAREA &&
              kTouchMaskOrientation == TOUCH_MASK_ORIENTATION && kTouchMaskPressure == TOUCH_MASK_PRESSURE);
static_assert(kTouchFeedbackDefault == TOUCH_FEEDBACK_DEFAULT);

// Copies the record field by field into the Windows structure. Zeroing first gives the fields that
// the record lacks, such as dwTime and hwndTarget, a defined value; a zero time leaves the time
// stamp to the system.
POINTER_TOUCH_INFO ToPointerTouchInfo(const PointerTouchRecord& r) {
  POINTER_TOUCH_INFO info;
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
  return info;
}

bool TouchInjectorWinDelegate::InitializeTouchInjection(uint32_t maxCount, uint32_t feedbackMode) {
  return initialize_(maxCount, feedbackMode) != FALSE;
}

// Hands the whole frame over in one call, because Windows treats the array as contacts that happen
// together.
bool TouchInjectorWinDelegate::InjectTouchInput(const std::vector<PointerTouchRecord>& frame) {
  std::vector<POINTER_TOUCH_INFO> infos;
  infos.reserve(frame.size());
  for (const PointerTouchRecord& record : frame) infos.push_back(ToPointerTouchInfo(record));
  return inject_(static_cast<UINT32>(infos.size()), infos.data()) != FALSE;
}

namespace {

// Asks for at least the given version. VerifyVersionInfoW compares the major number first and
// looks at minor and service pack only on a tie, so 10.0 satisfies a request for 6.2 although 0 is
// below 2.
bool IsWindowsVersionOrGreater(uint32_t major, uint32_t minor, uint16_t servicePackMajor) {
  OSVERSIONINFOEXW info;
  ZeroMemory(&info, sizeof(info));
  info.dwOSVersionInfoSize = sizeof(info);
  info.dwMajorVersion = major;
  info.dwMinorVersion = minor;
  info.wServicePackMajor = servicePackMajor;
  DWORDLONG mask = 0;
  // Each call adds one condition to the mask it is given, so the result has to be passed on to the
  // next.
  mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
  return VerifyVersionInfoW(&info, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask) != FALSE;
}

}  // namespace

std::unique_ptr<TouchInjectorDelegate> CreatePlatformTouchInjectorDelegate() {
  // Prefers the module already loaded. The handle is not freed, since the delegate keeps pointers
  // into the library.
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (!user32) user32 = LoadLibraryW(L"user32.dll");
  if (!user32) return nullptr;
  // Looked up at run time, as Windows before 8 lacks these functions and a direct import would
  // keep the plug-in from loading there.
  auto initialize = reinterpret_cast<InitializeTouchInjectionFunction>(
      reinterpret_cast<void*>(GetProcAddress(user32, "InitializeTouchInjection")));
  auto inject =
      reinterpret_cast<InjectTouchInputFunction>(reinterpret_cast<void*>(GetProcAddress(user32, "InjectTouchInput")));
  // Null makes TouchInjector::Init return false, and InjectTouchEvent then only logs.
  if (!initialize || !inject) return nullptr;
  return std::make_unique<TouchInjectorWinDelegate>(initialize, inject);
}

std::string PlatformVersionText() { return WindowsVersionText(&IsWindowsVersionOrGreater); }

}  // namespace orvane_input_injection
