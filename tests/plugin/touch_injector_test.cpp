/*
 * Drives a TouchInjector with touch events and checks, record by record, the frames it hands to
 * its delegate and the lines it writes to a log stream. The fixture builds the injector from a
 * factory over a shared Recording, so what the delegate received can be read back after each
 * InjectTouchEvent. Tests that expect a frame call Init first, because an event sent earlier only
 * adds a log line. Whole frames are compared, so the order of the records counts as much as their
 * contents.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <sstream>

#include "orvane_input_injection/touch_injector.h"
#include "recording_delegate.h"

namespace orvane_input_injection {
namespace {

using test::Recording;
using test::RecordingFactory;

// The id is the second argument here but the last value of the point, after a third value that
// stays 0, so swapped arguments would still compile.
TouchEventData Event(int32_t type, int32_t id, int32_t x, int32_t y) {
  TouchEventData event;
  event.type = type;
  event.points.push_back({x, y, 0, id});
  return event;
}

// Expected records come from MakeTouchRecord itself, so comparing against them cannot show a
// mistake in the fields it fills in; RecordCarriesTheFieldsWindowsExpects pins those to literal
// numbers.
PointerTouchRecord Record(uint32_t id, int32_t x, int32_t y, uint32_t flags) {
  return MakeTouchRecord({x, y, 0, static_cast<int32_t>(id)}, flags);
}

class TouchInjectorTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, and the injector's initialiser uses
  // both recording and log, so these two must stay above it. They are also destroyed after it.
  std::shared_ptr<Recording> recording = std::make_shared<Recording>();
  std::ostringstream log;
  TouchInjector injector{RecordingFactory(recording), log};

  // Needs at least one recorded frame, since back() on an empty vector is undefined. The reference
  // may dangle once another event appends a frame.
  const std::vector<PointerTouchRecord>& lastFrame() { return recording->frames.back(); }
};

TEST_F(TouchInjectorTest, RecordCarriesTheFieldsWindowsExpects) {
  // A contact at the origin shows that the contact rectangle is not clamped: two pixels to each
  // side of 0 gives -2 to 2.
  const PointerTouchRecord r = MakeTouchRecord({0, 0, 0, 3}, kDownFlags);
  EXPECT_EQ(r.pointerType, 2u);
  EXPECT_EQ(r.pointerId, 3u);
  EXPECT_EQ(r.pointerFlags, 0x00010000u | 0x2u | 0x4u);
  EXPECT_EQ(r.touchFlags, 0u);
  EXPECT_EQ(r.touchMask, 7u);
  EXPECT_EQ(r.pressure, 1024u);
  EXPECT_EQ(r.orientation, 0u);
  EXPECT_EQ((std::vector<int32_t>{r.contactLeft, r.contactTop, r.contactRight, r.contactBottom}),
            (std::vector<int32_t>{-2, -2, 2, 2}));
  // Held contacts keep the 0x2 and 0x4 bits of the down flags, while both lifting values drop
  // them. Cancelling is the ordinary lift plus 0x8000.
  EXPECT_EQ(kInContactFlags, 0x00020000u | 0x2u | 0x4u);
  EXPECT_EQ(kUpFlags, 0x00040000u);
  EXPECT_EQ(kCancelledFlags, 0x00040000u | 0x8000u);
}

// The second Init reuses the delegate but still runs its initialisation again, hence one delegate
// and two equal pairs.
TEST_F(TouchInjectorTest, InitCreatesOneDelegateAndInitialisesWindowsEachTime) {
  EXPECT_TRUE(injector.Init());
  EXPECT_TRUE(injector.Init());
  EXPECT_EQ(recording->delegatesCreated, 1);
  EXPECT_EQ(recording->initCalls, (std::vector<std::pair<uint32_t, uint32_t>>{{255, 1}, {255, 1}}));
}

TEST_F(TouchInjectorTest, TwoContactsFrameByFrame) {
  injector.Init();
  injector.InjectTouchEvent(Event(kTouchStart, 1, 100, 100));
  EXPECT_EQ(lastFrame(), (std::vector{Record(1, 100, 100, kDownFlags)}));

  // Contact 1 went out with the down flags in the first frame and is repeated here with the
  // in-contact flags: a frame restates the contacts still held, not just the one that changed.
  injector.InjectTouchEvent(Event(kTouchStart, 2, 200, 200));
  EXPECT_EQ(lastFrame(), (std::vector{Record(1, 100, 100, kInContactFlags), Record(2, 200, 200, kDownFlags)}));

  injector.InjectTouchEvent(Event(kTouchMove, 1, 110, 100));
  EXPECT_EQ(lastFrame(), (std::vector{Record(1, 110, 100, kInContactFlags), Record(2, 200, 200, kInContactFlags)}));

  // The lifted contact comes first and the held one after it, the reverse of a start. Its record
  // takes the stored 200, 200 instead of 555, 666.
  injector.InjectTouchEvent(Event(kTouchEnd, 2, 555, 666));  // the end's own position is not used
  EXPECT_EQ(lastFrame(), (std::vector{Record(2, 200, 200, kUpFlags), Record(1, 110, 100, kInContactFlags)}));

  injector.InjectTouchEvent(Event(kTouchEnd, 1, 0, 0));
  EXPECT_EQ(lastFrame(), (std::vector{Record(1, 110, 100, kUpFlags)}));
  EXPECT_TRUE(injector.touchesInContact().empty());
  EXPECT_EQ(recording->frames.size(), 5u);
  EXPECT_EQ(log.str(), "");
}

// Contacts come down in an order that is not the order of their ids, so a
// table kept in arrival order would put them in the frames differently.
TEST_F(TouchInjectorTest, HeldContactsGoInAscendingIdOrderAfterOrBeforeTheEventsOwn) {
  injector.Init();
  // Steps use one number for both coordinates, so a held contact is fully described by its id and
  // x.
  const auto in = [](uint32_t id, int32_t x) { return Record(id, x, x, kInContactFlags); };
  // The steps share one injector, so each expected frame depends on the contacts left by the steps
  // before it and the rows cannot be reordered. With 12 and 3 down, starting 7 gives 3, 12, 7, and
  // ending 7 then gives 7, 3, 12. A move has no place of its own: 12 stays last because its id is
  // the highest.
  const struct Step {
    int32_t type, id, x;
    std::vector<PointerTouchRecord> frame;
  } steps[] = {
      {kTouchStart, 12, 120, {Record(12, 120, 120, kDownFlags)}},
      {kTouchStart, 3, 30, {in(12, 120), Record(3, 30, 30, kDownFlags)}},
      {kTouchStart, 7, 70, {in(3, 30), in(12, 120), Record(7, 70, 70, kDownFlags)}},
      {kTouchMove, 12, 121, {in(3, 30), in(7, 70), in(12, 121)}},
      {kTouchEnd, 7, 0, {Record(7, 70, 70, kUpFlags), in(3, 30), in(12, 121)}},
      {kTouchStart, 1, 10, {in(3, 30), in(12, 121), Record(1, 10, 10, kDownFlags)}},
      {kTouchCancel, 12, 0, {Record(12, 121, 121, kCancelledFlags), in(1, 10), in(3, 30)}},
  };
  for (const Step& step : steps) {
    injector.InjectTouchEvent(Event(step.type, step.id, step.x, step.x));
    EXPECT_EQ(lastFrame(), step.frame) << "type " << step.type << " id " << step.id;
  }
  // One frame per event: no step may send an extra one or be skipped.
  EXPECT_EQ(recording->frames.size(), std::size(steps));
}

// Events of several points: their own records keep the event's order.
TEST_F(TouchInjectorTest, PointsOfOneEventKeepTheirOrder) {
  injector.Init();
  injector.InjectTouchEvent(Event(kTouchStart, 5, 50, 50));
  TouchEventData start;
  start.type = kTouchStart;
  // Id 9 is listed before 2 so that sorting the event's own points by id would fail the
  // comparison.
  start.points = {{90, 90, 0, 9}, {20, 20, 0, 2}};
  injector.InjectTouchEvent(start);
  EXPECT_EQ(lastFrame(), (std::vector{Record(5, 50, 50, kInContactFlags), Record(9, 90, 90, kDownFlags),
                                      Record(2, 20, 20, kDownFlags)}));

  TouchEventData end;
  end.type = kTouchEnd;
  // Both points carry position 0, 0, yet the records expected below lift at 90 and 50, the stored
  // positions. Id 2 is not in the event and follows as held.
  end.points = {{0, 0, 0, 9}, {0, 0, 0, 5}};
  injector.InjectTouchEvent(end);
  EXPECT_EQ(lastFrame(), (std::vector{Record(9, 90, 90, kUpFlags), Record(5, 50, 50, kUpFlags),
                                      Record(2, 20, 20, kInContactFlags)}));
  EXPECT_EQ(injector.touchesInContact().size(), 1u);
}

TEST_F(TouchInjectorTest, CancelLiftsAtTheLastPositionWithTheCancelledFlags) {
  injector.Init();
  injector.InjectTouchEvent(Event(kTouchStart, 4, 10, 20));
  // The move replaces the stored position, so the cancel lifts at 30, 40, neither where the
  // contact began nor at its own 99, 99.
  injector.InjectTouchEvent(Event(kTouchMove, 4, 30, 40));
  injector.InjectTouchEvent(Event(kTouchCancel, 4, 99, 99));
  EXPECT_EQ(lastFrame(), (std::vector{Record(4, 30, 40, kCancelledFlags)}));
  EXPECT_TRUE(injector.touchesInContact().empty());
}

TEST_F(TouchInjectorTest, LiftingAnUnknownIdSendsAnAllZeroRecordWithTheContacts) {
  injector.Init();
  injector.InjectTouchEvent(Event(kTouchStart, 1, 5, 6));
  // The second pass sees the same held contact as the first, which shows that lifting an unknown
  // id leaves the table alone.
  for (const int32_t type : {kTouchEnd, kTouchCancel}) {
    injector.InjectTouchEvent(Event(type, 9, 70, 80));
    // Only the flags are set on a default record, so pointerType is 0 and not the 2 of a normal
    // record, and neither id 9 nor its position appears.
    PointerTouchRecord zero;
    zero.pointerFlags = type == kTouchEnd ? kUpFlags : kCancelledFlags;
    EXPECT_EQ(lastFrame(), (std::vector{zero, Record(1, 5, 6, kInContactFlags)})) << type;
    EXPECT_EQ(lastFrame()[0].pointerType, 0u);
    EXPECT_EQ(lastFrame()[0].pointerId, 0u);
  }
  EXPECT_EQ(injector.touchesInContact().size(), 1u);
}

TEST_F(TouchInjectorTest, MoveOfAnUnknownIdJoinsWithoutADownRecord) {
  injector.Init();
  injector.InjectTouchEvent(Event(kTouchStart, 5, 1, 1));
  // The new id is lower than the held one, so it goes first: a move adds its contact to the table
  // and the frame then follows id order.
  injector.InjectTouchEvent(Event(kTouchMove, 3, 7, 8));
  EXPECT_EQ(lastFrame(), (std::vector{Record(3, 7, 8, kInContactFlags), Record(5, 1, 1, kInContactFlags)}));
}

TEST_F(TouchInjectorTest, RepeatedStartSendsTheIdTwiceAndKeepsTheNewRecord) {
  injector.Init();
  injector.InjectTouchEvent(Event(kTouchStart, 1, 100, 100));
  // The old record is sent as held before the new one is stored, so a single frame carries id 1 at
  // both 100 and 300. The table then has one entry for the id, at 300.
  injector.InjectTouchEvent(Event(kTouchStart, 1, 300, 300));
  EXPECT_EQ(lastFrame(), (std::vector{Record(1, 100, 100, kInContactFlags), Record(1, 300, 300, kDownFlags)}));
  EXPECT_EQ(injector.touchesInContact().at(1), Record(1, 300, 300, kInContactFlags));
}

TEST_F(TouchInjectorTest, EventsBeforeInitOnlyWriteTheNotInitialisedLine) {
  // Type 4 writes the line here although it is silent after Init, as UnknownTypesDoNothing shows,
  // so the check for initialisation comes before the type is examined.
  for (const int32_t type : {0, 1, 2, 3, 4}) injector.InjectTouchEvent(Event(type, 1, 1, 1));
  std::string expected;
  for (int i = 0; i < 5; ++i) expected += "Touch injection functions are not initialized.\n";
  EXPECT_EQ(log.str(), expected);
  EXPECT_TRUE(recording->frames.empty());
  EXPECT_TRUE(injector.touchesInContact().empty());
}

TEST_F(TouchInjectorTest, UnknownTypesDoNothing) {
  injector.Init();
  injector.InjectTouchEvent(Event(kTouchStart, 1, 1, 1));
  // The position differs from the stored 1, 1, so an unknown type wrongly handled as a move would
  // show in the table.
  for (const int32_t type : {4, -1, 7, 1000}) injector.InjectTouchEvent(Event(type, 1, 50, 50));
  EXPECT_EQ(recording->frames.size(), 1u);
  EXPECT_EQ(injector.touchesInContact().at(1), Record(1, 1, 1, kInContactFlags));
  EXPECT_EQ(log.str(), "");
}

TEST_F(TouchInjectorTest, RefusedFramesWriteTheirLineAndKeepTheTableChanges) {
  injector.Init();
  // Set after Init so that only the injections are refused. The recording keeps refused frames
  // too, which lets frames[2] be examined below.
  recording->refuse = true;
  recording->lastError = 87;
  injector.InjectTouchEvent(Event(kTouchStart, 1, 10, 10));
  injector.InjectTouchEvent(Event(kTouchMove, 1, 11, 10));
  injector.InjectTouchEvent(Event(kTouchStart, 2, 20, 20));
  injector.InjectTouchEvent(Event(kTouchEnd, 2, 0, 0));
  injector.InjectTouchEvent(Event(kTouchCancel, 1, 0, 0));
  EXPECT_EQ(log.str(),
            "Failed to inject a touch start event. 87\n"
            "Failed to inject a touch move event. 87\n"
            "Failed to inject a touch start event. 87\n"
            "Failed to inject a touch end event. 87\n"
            "Failed to inject a touch cancel event. 87\n");
  // The refused start of id 2 still put id 1 in its frame with the in-contact flags.
  EXPECT_EQ(recording->frames[2], (std::vector{Record(1, 11, 10, kInContactFlags), Record(2, 20, 20, kDownFlags)}));
  // The end and the cancel removed their contacts although both frames were refused; the table
  // follows the events, not the outcome of the injection.
  EXPECT_TRUE(injector.touchesInContact().empty());
}

TEST(TouchInjectorWithoutPlatformFunctions, HasNoDelegateAndSaysSo) {
  std::ostringstream log;
  // Counts the factory's calls. The total of two after two Inits shows that neither the
  // constructor nor the injected event asks for a delegate.
  int asked = 0;
  TouchInjector injector(
      [&asked]() -> std::unique_ptr<TouchInjectorDelegate> {
        ++asked;
        return nullptr;
      },
      log);
  EXPECT_FALSE(injector.Init());
  EXPECT_FALSE(injector.initialized());
  injector.InjectTouchEvent(Event(kTouchStart, 1, 1, 1));
  EXPECT_EQ(log.str(), "Touch injection functions are not initialized.\n");
  // A later Init asks the platform again.
  EXPECT_FALSE(injector.Init());
  EXPECT_EQ(asked, 2);
}

}  // namespace
}  // namespace orvane_input_injection
