// Turns touch events into injection frames that describe every contact that
// is down, and hands each frame to the platform's injection function.
#ifndef ORVANE_INPUT_INJECTION_TOUCH_INJECTOR_H_
#define ORVANE_INPUT_INJECTION_TOUCH_INJECTOR_H_

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <vector>

namespace orvane_input_injection {

// Values of the Windows touch-injection constants (WinUser.h); the Windows
// delegate checks at compile time that they match.
inline constexpr uint32_t kPointerTypeTouch = 2;  // PT_TOUCH
inline constexpr uint32_t kPointerFlagNew = 0x00000001;
inline constexpr uint32_t kPointerFlagInRange = 0x00000002;
inline constexpr uint32_t kPointerFlagInContact = 0x00000004;
inline constexpr uint32_t kPointerFlagPrimary = 0x00002000;
inline constexpr uint32_t kPointerFlagCanceled = 0x00008000;
inline constexpr uint32_t kPointerFlagDown = 0x00010000;
inline constexpr uint32_t kPointerFlagUpdate = 0x00020000;
inline constexpr uint32_t kPointerFlagUp = 0x00040000;
inline constexpr uint32_t kTouchFlagNone = 0;
inline constexpr uint32_t kTouchMaskContactArea = 0x1;
inline constexpr uint32_t kTouchMaskOrientation = 0x2;
inline constexpr uint32_t kTouchMaskPressure = 0x4;
inline constexpr uint32_t kTouchFeedbackDefault = 1;

inline constexpr uint32_t kDownFlags = kPointerFlagDown | kPointerFlagInRange | kPointerFlagInContact;
inline constexpr uint32_t kInContactFlags = kPointerFlagUpdate | kPointerFlagInRange | kPointerFlagInContact;
inline constexpr uint32_t kUpFlags = kPointerFlagUp;
inline constexpr uint32_t kCancelledFlags = kPointerFlagUp | kPointerFlagCanceled;

inline constexpr uint32_t kMaxContacts = 255;
inline constexpr int32_t kContactHalfSize = 2;
inline constexpr uint32_t kPressure = 1024;

struct TouchPointData {
  int32_t x = 0;
  int32_t y = 0;
  int32_t angle = 0;
  int32_t id = 0;
};

enum TouchEventType : int32_t { kTouchStart = 0, kTouchMove = 1, kTouchEnd = 2, kTouchCancel = 3 };

struct TouchEventData {
  int32_t type = 0;
  std::vector<TouchPointData> points;
};

// The fields of the Windows POINTER_TOUCH_INFO that the injector sets; every
// other field of that structure is 0. An all-zero record is a valid value.
struct PointerTouchRecord {
  uint32_t pointerType = 0;
  uint32_t pointerId = 0;
  uint32_t pointerFlags = 0;
  int32_t pixelX = 0;
  int32_t pixelY = 0;
  uint32_t touchFlags = 0;
  uint32_t touchMask = 0;
  int32_t contactLeft = 0;
  int32_t contactTop = 0;
  int32_t contactRight = 0;
  int32_t contactBottom = 0;
  uint32_t orientation = 0;
  uint32_t pressure = 0;

  bool operator==(const PointerTouchRecord&) const = default;
};

PointerTouchRecord MakeTouchRecord(const TouchPointData& point, uint32_t flags);

// The platform's injection functions. Windows: USER32 InitializeTouchInjection,
// InjectTouchInput and KERNEL32 GetLastError.
class TouchInjectorDelegate {
 public:
  virtual ~TouchInjectorDelegate() = default;
  virtual bool InitializeTouchInjection(uint32_t maxCount, uint32_t feedbackMode) = 0;
  virtual bool InjectTouchInput(const std::vector<PointerTouchRecord>& frame) = 0;
  virtual uint32_t GetLastError() const = 0;
};

// Returns no delegate when the platform cannot inject touches.
using TouchInjectorDelegateFactory = std::function<std::unique_ptr<TouchInjectorDelegate>()>;

// The platform's delegate: Windows USER32 touch injection; Linux a uinput
// multi-touch device, else XTest pointer emulation. Defined per platform.
std::unique_ptr<TouchInjectorDelegate> CreatePlatformTouchInjectorDelegate();

class TouchInjector {
 public:
  explicit TouchInjector(TouchInjectorDelegateFactory factory = CreatePlatformTouchInjectorDelegate);
  TouchInjector(TouchInjectorDelegateFactory factory, std::ostream& log);
  ~TouchInjector();
  TouchInjector(const TouchInjector&) = delete;
  TouchInjector& operator=(const TouchInjector&) = delete;

  // Creates the delegate on first use and initialises injection (again).
  // False when the platform has no injection functions.
  bool Init();
  void InjectTouchEvent(const TouchEventData& event);

  bool initialized() const { return delegate_ != nullptr; }
  const std::map<uint32_t, PointerTouchRecord>& touchesInContact() const { return touchesInContact_; }

 private:
  void Start(const TouchEventData& event);
  void Move(const TouchEventData& event);
  void Lift(const TouchEventData& event, uint32_t flags, const char* failureText);
  void AppendContacts(std::vector<PointerTouchRecord>& frame) const;
  void Inject(const std::vector<PointerTouchRecord>& frame, const char* failureText);

  TouchInjectorDelegateFactory factory_;
  std::ostream& log_;
  std::unique_ptr<TouchInjectorDelegate> delegate_;
  std::map<uint32_t, PointerTouchRecord> touchesInContact_;
};

// The one injector of the process; lives from library load to unload.
TouchInjector& SharedTouchInjector();

}  // namespace orvane_input_injection

#endif  // ORVANE_INPUT_INJECTION_TOUCH_INJECTOR_H_
