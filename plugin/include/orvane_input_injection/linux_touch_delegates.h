// Linux delegates: a virtual multi-touch screen through /dev/uinput when it can
// be created, otherwise XTest pointer emulation of the first contact.
#ifndef ORVANE_INPUT_INJECTION_LINUX_TOUCH_DELEGATES_H_
#define ORVANE_INPUT_INJECTION_LINUX_TOUCH_DELEGATES_H_

#include <linux/input.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane_input_injection/touch_injector.h"

typedef struct _XDisplay Display;

namespace orvane_input_injection {

// Turns frames into multi-touch protocol B events: one slot per pointer id,
// a new tracking id whenever a contact comes down, -1 when it lifts, and the
// single-touch axes and BTN_TOUCH following the lowest contact.
class UinputFrameEncoder {
 public:
  std::vector<input_event> Encode(const std::vector<PointerTouchRecord>& frame);
  const std::map<uint32_t, int32_t>& activeSlots() const { return slots_; }

 private:
  void Emit(std::vector<input_event>& out, uint16_t type, uint16_t code, int32_t value);
  void SelectSlot(std::vector<input_event>& out, uint32_t slot);

  std::map<uint32_t, int32_t> slots_;  // slot -> tracking id
  int32_t nextTrackingId_ = 1;
  int64_t currentSlot_ = -1;
  bool touching_ = false;
};

class TouchInjectorUinputDelegate : public TouchInjectorDelegate {
 public:
  // Creates the device with axes spanning width x height pixels; null when
  // /dev/uinput cannot be opened or the device cannot be created.
  static std::unique_ptr<TouchInjectorUinputDelegate> Create(int32_t width, int32_t height,
                                                             const char* path = "/dev/uinput");
  ~TouchInjectorUinputDelegate() override;

  bool InitializeTouchInjection(uint32_t, uint32_t) override { return true; }
  bool InjectTouchInput(const std::vector<PointerTouchRecord>& frame) override;
  uint32_t GetLastError() const override { return lastError_; }

 private:
  explicit TouchInjectorUinputDelegate(int fd) : fd_(fd) {}

  int fd_;
  UinputFrameEncoder encoder_;
  uint32_t lastError_ = 0;
};

// Follows the first contact that comes down (a down record) while none is
// followed: moves the core pointer with it, presses button 1 on its down and
// releases it on its up. Other contacts are not shown.
class TouchInjectorXTestDelegate : public TouchInjectorDelegate {
 public:
  // Null when the display cannot be opened or lacks the XTEST extension.
  static std::unique_ptr<TouchInjectorXTestDelegate> Create(const char* displayName = nullptr);
  ~TouchInjectorXTestDelegate() override;

  bool InitializeTouchInjection(uint32_t, uint32_t) override { return true; }
  bool InjectTouchInput(const std::vector<PointerTouchRecord>& frame) override;
  uint32_t GetLastError() const override { return lastError_; }

  std::optional<uint32_t> primaryContact() const { return primary_; }

 private:
  explicit TouchInjectorXTestDelegate(Display* display) : display_(display) {}

  Display* display_;
  std::optional<uint32_t> primary_;
  uint32_t lastError_ = 0;
};

}  // namespace orvane_input_injection

#endif  // ORVANE_INPUT_INJECTION_LINUX_TOUCH_DELEGATES_H_
