/*
 * Injects touches on Linux and reports the kernel release. CreatePlatformTouchInjectorDelegate
 * prefers a virtual touch screen made through uinput and falls back to driving the X pointer
 * through XTest. The uinput path turns frames into kernel events with UinputFrameEncoder, which
 * remembers slots from one frame to the next, so frames must reach it in order. The XTest path has
 * one pointer and lets it follow one contact at a time.
 */
#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "orvane_input_injection/linux_touch_delegates.h"
#include "orvane_input_injection/orvane_input_injection_plugin.h"

// Last: Xlib defines macros (Success, None, Status) that clash with C++ names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace orvane_input_injection {
namespace {

// Frames also carry placeholder records (an all-zero record for a contact that
// was never down); only real touch records describe contacts.
bool IsContact(const PointerTouchRecord& r) { return r.pointerType == kPointerTypeTouch; }
bool IsLift(const PointerTouchRecord& r) { return (r.pointerFlags & kPointerFlagUp) != 0; }

// Goes on after a short write or an interrupted call. On failure errno is still that of write,
// which InjectTouchInput reads.
bool WriteAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

void UinputFrameEncoder::Emit(std::vector<input_event>& out, uint16_t type, uint16_t code, int32_t value) {
  input_event event;
  std::memset(&event, 0, sizeof(event));
  event.type = type;
  event.code = code;
  event.value = value;
  out.push_back(event);
}

void UinputFrameEncoder::SelectSlot(std::vector<input_event>& out, uint32_t slot) {
  // The kernel remembers the selected slot, so it is sent only on a change.
  if (currentSlot_ == static_cast<int64_t>(slot)) return;
  Emit(out, EV_ABS, ABS_MT_SLOT, static_cast<int32_t>(slot));
  currentSlot_ = slot;
}

// Writes the kernel's slotted multi-touch protocol, with the contact id as slot and slots_ holding
// the contacts that are down. If contact 2 is the first to go down, at (100, 200), this yields
// slot 2 unless already selected, a new tracking id, both positions, BTN_TOUCH 1, ABS_X 100, ABS_Y
// 200 and SYN_REPORT.
std::vector<input_event> UinputFrameEncoder::Encode(const std::vector<PointerTouchRecord>& frame) {
  std::vector<input_event> out;
  for (const PointerTouchRecord& r : frame) {
    // The slot axis ends at kMaxContacts - 1, so higher ids have no slot.
    if (!IsContact(r) || r.pointerId >= kMaxContacts) continue;
    const auto slot = slots_.find(r.pointerId);
    if (IsLift(r)) {
      if (slot == slots_.end()) continue;
      SelectSlot(out, r.pointerId);
      // Tracking id -1 tells the kernel that the slot's contact has ended.
      Emit(out, EV_ABS, ABS_MT_TRACKING_ID, -1);
      slots_.erase(slot);
      continue;
    }
    SelectSlot(out, r.pointerId);
    if (slot == slots_.end()) {
      const int32_t trackingId = nextTrackingId_;
      // Wraps from 65535 to 1, which keeps ids within the maximum that Create declares for the
      // axis.
      nextTrackingId_ = nextTrackingId_ == 0xffff ? 1 : nextTrackingId_ + 1;
      slots_[r.pointerId] = trackingId;
      Emit(out, EV_ABS, ABS_MT_TRACKING_ID, trackingId);
    }
    Emit(out, EV_ABS, ABS_MT_POSITION_X, r.pixelX);
    Emit(out, EV_ABS, ABS_MT_POSITION_Y, r.pixelY);
  }
  if (out.empty()) return out;
  const bool touching = !slots_.empty();
  // Reports only the first contact down and the last one up: lifting one of two sends no
  // BTN_TOUCH.
  if (touching != touching_) {
    Emit(out, EV_KEY, BTN_TOUCH, touching ? 1 : 0);
    touching_ = touching;
  }
  if (touching) {
    // Single-touch readers follow the lowest contact that is down.
    const uint32_t lowest = slots_.begin()->first;
    // Searched from the back so that the newest record wins: TouchInjector::Start appends a fresh
    // down record after the one already held for the same contact.
    for (auto it = frame.rbegin(); it != frame.rend(); ++it) {
      if (IsContact(*it) && !IsLift(*it) && it->pointerId == lowest) {
        Emit(out, EV_ABS, ABS_X, it->pixelX);
        Emit(out, EV_ABS, ABS_Y, it->pixelY);
        break;
      }
    }
  }
  // Ends the frame; readers apply the events before it as one change.
  Emit(out, EV_SYN, SYN_REPORT, 0);
  return out;
}

std::unique_ptr<TouchInjectorUinputDelegate> TouchInjectorUinputDelegate::Create(int32_t width, int32_t height,
                                                                                 const char* path) {
  const int fd = ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // INPUT_PROP_DIRECT marks a touch screen, whose positions map straight to the display, rather
  // than a touchpad.
  bool ok = ioctl(fd, UI_SET_EVBIT, EV_SYN) == 0 && ioctl(fd, UI_SET_EVBIT, EV_KEY) == 0 &&
            ioctl(fd, UI_SET_EVBIT, EV_ABS) == 0 && ioctl(fd, UI_SET_KEYBIT, BTN_TOUCH) == 0 &&
            ioctl(fd, UI_SET_PROPBIT, INPUT_PROP_DIRECT) == 0;
  // Maximums are inclusive: a width of 1920 gives positions 0 to 1919.
  const struct {
    uint16_t code;
    int32_t max;
  } axes[] = {{ABS_X, width - 1},
              {ABS_Y, height - 1},
              {ABS_MT_SLOT, static_cast<int32_t>(kMaxContacts) - 1},
              {ABS_MT_TRACKING_ID, 0xffff},
              {ABS_MT_POSITION_X, width - 1},
              {ABS_MT_POSITION_Y, height - 1}};
  for (const auto& axis : axes) {
    ok = ok && ioctl(fd, UI_SET_ABSBIT, axis.code) == 0;
    uinput_abs_setup setup;
    std::memset(&setup, 0, sizeof(setup));
    setup.code = axis.code;
    setup.absinfo.minimum = 0;
    setup.absinfo.maximum = axis.max;
    ok = ok && ioctl(fd, UI_ABS_SETUP, &setup) == 0;
  }
  uinput_setup device;
  std::memset(&device, 0, sizeof(device));
  device.id.bustype = BUS_VIRTUAL;
  device.id.vendor = 0x4f72;  // "Or"
  device.id.product = 0x0001;
  std::strncpy(device.name, "Orvane touch injection", UINPUT_MAX_NAME_SIZE - 1);
  // Creation comes last, because the device is made with the capabilities and axes set by then. An
  // earlier failure skips it through ok.
  ok = ok && ioctl(fd, UI_DEV_SETUP, &device) == 0 && ioctl(fd, UI_DEV_CREATE) == 0;
  if (!ok) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<TouchInjectorUinputDelegate>(new TouchInjectorUinputDelegate(fd));
}

TouchInjectorUinputDelegate::~TouchInjectorUinputDelegate() {
  ioctl(fd_, UI_DEV_DESTROY);
  ::close(fd_);
}

bool TouchInjectorUinputDelegate::InjectTouchInput(const std::vector<PointerTouchRecord>& frame) {
  const std::vector<input_event> events = encoder_.Encode(frame);
  if (events.empty()) return true;
  if (!WriteAll(fd_, events.data(), events.size() * sizeof(input_event))) {
    lastError_ = static_cast<uint32_t>(errno);
    return false;
  }
  return true;
}

std::unique_ptr<TouchInjectorXTestDelegate> TouchInjectorXTestDelegate::Create(const char* displayName) {
  Display* display = XOpenDisplay(displayName);
  if (!display) return nullptr;
  int eventBase, errorBase, major, minor;
  if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
    XCloseDisplay(display);
    return nullptr;
  }
  return std::unique_ptr<TouchInjectorXTestDelegate>(new TouchInjectorXTestDelegate(display));
}

TouchInjectorXTestDelegate::~TouchInjectorXTestDelegate() { XCloseDisplay(display_); }

// The first contact to go down becomes primary_ and holds button 1; others are ignored until it
// lifts. If 0 and 1 are down and 0 lifts, the button is released, and 1 does not take over without
// a new down flag.
bool TouchInjectorXTestDelegate::InjectTouchInput(const std::vector<PointerTouchRecord>& frame) {
  bool ok = true;
  const auto move = [&](const PointerTouchRecord& r) {
    // The call stands before "&& ok" so that it is made even after an earlier failure.
    ok = XTestFakeMotionEvent(display_, -1, r.pixelX, r.pixelY, CurrentTime) != 0 && ok;
  };
  for (const PointerTouchRecord& r : frame) {
    if (!IsContact(r)) continue;
    if (IsLift(r)) {
      if (primary_ == r.pointerId) {
        move(r);
        ok = XTestFakeButtonEvent(display_, 1, False, CurrentTime) != 0 && ok;
        primary_.reset();
      }
    } else if (!primary_ && (r.pointerFlags & kPointerFlagDown)) {
      primary_ = r.pointerId;
      // Moves first so that the press lands at the contact.
      move(r);
      ok = XTestFakeButtonEvent(display_, 1, True, CurrentTime) != 0 && ok;
    } else if (primary_ == r.pointerId) {
      move(r);
    }
  }
  // Sends the buffered requests and waits until the server has handled them.
  XSync(display_, False);
  lastError_ = ok ? 0 : 1;
  return ok;
}

namespace {

void DesktopSize(int32_t& width, int32_t& height) {
  // Without an X server to ask, a full-HD desktop is the common case.
  width = 1920;
  height = 1080;
  if (Display* display = XOpenDisplay(nullptr)) {
    width = DisplayWidth(display, DefaultScreen(display));
    height = DisplayHeight(display, DefaultScreen(display));
    XCloseDisplay(display);
  }
}

}  // namespace

std::unique_ptr<TouchInjectorDelegate> CreatePlatformTouchInjectorDelegate() {
  int32_t width, height;
  DesktopSize(width, height);
  // Create gives null when a step fails, such as opening the uinput device. The XTest result may
  // be null too, and then TouchInjector::Init returns false.
  if (auto uinput = TouchInjectorUinputDelegate::Create(width, height)) return uinput;
  return TouchInjectorXTestDelegate::Create();
}

std::string PlatformVersionText() {
  utsname name;
  if (uname(&name) != 0) return "Linux ";
  return std::string("Linux ") + name.release;
}

}  // namespace orvane_input_injection
