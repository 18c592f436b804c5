/*
 * Turns touch events into frames of contact records and passes them to a platform delegate. Init
 * obtains the delegate from the factory and must have succeeded before InjectTouchEvent injects
 * anything. Start, Move and Lift share touchesInContact_, which keeps the last record of each
 * contact held down, and the frames they build also repeat the held contacts that the event does
 * not mention.
 */
#include "orvane_input_injection/touch_injector.h"

#include <iostream>

namespace orvane_input_injection {

// Centres the contact box on the point: with x = 100 it runs from 100 - kContactHalfSize to 100 +
// kContactHalfSize.
PointerTouchRecord MakeTouchRecord(const TouchPointData& point, uint32_t flags) {
  PointerTouchRecord record;
  record.pointerType = kPointerTypeTouch;
  record.pointerId = static_cast<uint32_t>(point.id);
  record.pointerFlags = flags;
  record.pixelX = point.x;
  record.pixelY = point.y;
  record.touchFlags = kTouchFlagNone;
  record.touchMask = kTouchMaskContactArea | kTouchMaskOrientation | kTouchMaskPressure;
  record.contactLeft = point.x - kContactHalfSize;
  record.contactTop = point.y - kContactHalfSize;
  record.contactRight = point.x + kContactHalfSize;
  record.contactBottom = point.y + kContactHalfSize;
  record.orientation = static_cast<uint32_t>(point.angle);
  record.pressure = kPressure;
  return record;
}

TouchInjector::TouchInjector(TouchInjectorDelegateFactory factory) : TouchInjector(std::move(factory), std::cout) {}

// Only a reference to the stream is kept, so the stream must outlive the injector.
TouchInjector::TouchInjector(TouchInjectorDelegateFactory factory, std::ostream& log)
    : factory_(std::move(factory)), log_(log) {}

// Contacts still down are deliberately not lifted: the process is going away.
TouchInjector::~TouchInjector() = default;

bool TouchInjector::Init() {
  // The factory is asked only while there is no delegate, so a later call can try again after a
  // failure.
  if (!delegate_ && factory_) delegate_ = factory_();
  if (!delegate_) return false;
  delegate_->InitializeTouchInjection(kMaxContacts, kTouchFeedbackDefault);
  return true;
}

void TouchInjector::InjectTouchEvent(const TouchEventData& event) {
  if (!delegate_) {
    log_ << "Touch injection functions are not initialized." << std::endl;
    return;
  }
  switch (event.type) {
    case kTouchStart: Start(event); break;
    case kTouchMove: Move(event); break;
    case kTouchEnd: Lift(event, kUpFlags, "Failed to inject a touch end event. "); break;
    case kTouchCancel: Lift(event, kCancelledFlags, "Failed to inject a touch cancel event. "); break;
    default: break;
  }
}

void TouchInjector::Start(const TouchEventData& event) {
  std::vector<PointerTouchRecord> frame;
  // Taken before the new points are stored, so that a new contact enters the frame once, with the
  // down flags. If 0 is held and 1 starts, the frame is 0 in contact, 1 down; the next move frame
  // carries both in contact.
  AppendContacts(frame);
  for (const auto& point : event.points) {
    frame.push_back(MakeTouchRecord(point, kDownFlags));
    touchesInContact_[static_cast<uint32_t>(point.id)] = MakeTouchRecord(point, kInContactFlags);
  }
  Inject(frame, "Failed to inject a touch start event. ");
}

void TouchInjector::Move(const TouchEventData& event) {
  // Stored first, so that the frame built below has the new positions.
  for (const auto& point : event.points) {
    touchesInContact_[static_cast<uint32_t>(point.id)] = MakeTouchRecord(point, kInContactFlags);
  }
  std::vector<PointerTouchRecord> frame;
  AppendContacts(frame);
  Inject(frame, "Failed to inject a touch move event. ");
}

void TouchInjector::Lift(const TouchEventData& event, uint32_t flags, const char* failureText) {
  std::vector<PointerTouchRecord> frame;
  for (const auto& point : event.points) {
    PointerTouchRecord record;
    const auto it = touchesInContact_.find(static_cast<uint32_t>(point.id));
    if (it != touchesInContact_.end()) {
      record = it->second;
      // Erased so that AppendContacts does not add the lifted contact a second time as still down.
      touchesInContact_.erase(it);
    }
    // The contact is lifted where it last was; the event's own position is not used.
    record.pointerFlags = flags;
    frame.push_back(record);
  }
  AppendContacts(frame);
  Inject(frame, failureText);
}

void TouchInjector::AppendContacts(std::vector<PointerTouchRecord>& frame) const {
  for (const auto& [id, record] : touchesInContact_) frame.push_back(record);
}

void TouchInjector::Inject(const std::vector<PointerTouchRecord>& frame, const char* failureText) {
  // Relies on the delegate_ check in InjectTouchEvent.
  if (!delegate_->InjectTouchInput(frame)) {
    log_ << failureText << delegate_->GetLastError() << std::endl;
  }
}

namespace {
// Lives from library load to unload. Constructing it does nothing but store
// the factory, so load order is of no concern.
TouchInjector gSharedInjector;
}  // namespace

// One object for all callers, so a delegate created once serves later plug-in instances too.
TouchInjector& SharedTouchInjector() { return gSharedInjector; }

}  // namespace orvane_input_injection
