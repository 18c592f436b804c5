// The Windows delegate with stand-ins for USER32's touch functions (Wine has
// none): what InjectTouchInput receives, and the failure line with the error
// that GetLastError reports.
#include <windows.h>

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "orvane_input_injection/touch_injector_win_delegate.h"

namespace orvane_input_injection {
namespace {

struct FakeUser32 {
  std::vector<std::pair<UINT32, DWORD>> initCalls;
  std::vector<std::vector<POINTER_TOUCH_INFO>> frames;
  DWORD refuseWithError = 0;  // non-zero: InjectTouchInput fails with this error
};
FakeUser32* gUser32 = nullptr;

BOOL WINAPI FakeInitializeTouchInjection(UINT32 maxCount, DWORD feedbackMode) {
  gUser32->initCalls.emplace_back(maxCount, feedbackMode);
  return TRUE;
}

BOOL WINAPI FakeInjectTouchInput(UINT32 count, const POINTER_TOUCH_INFO* contacts) {
  // Copies the contacts, because the array belongs to the caller and the tests read the frames
  // after the call has returned. The frame is kept even if the call is then refused.
  gUser32->frames.emplace_back(contacts, contacts + count);
  if (gUser32->refuseWithError) {
    // Set directly before returning, so that no other call can overwrite the error before the
    // delegate's side asks for it.
    SetLastError(gUser32->refuseWithError);
    return FALSE;
  }
  return TRUE;
}

class WinDelegateTest : public ::testing::Test {
 protected:
  void SetUp() override { gUser32 = &user32; }
  void TearDown() override { gUser32 = nullptr; }

  TouchEventData Event(int32_t type, int32_t id, int32_t x, int32_t y) {
    TouchEventData e;
    e.type = type;
    e.points.push_back({x, y, 0, id});
    return e;
  }

  // Declared with the log above the injector, so that both outlive it at destruction.
  FakeUser32 user32;
  std::ostringstream log;
  TouchInjector injector{[] {
                           return std::unique_ptr<TouchInjectorDelegate>(
                               new TouchInjectorWinDelegate(&FakeInitializeTouchInjection, &FakeInjectTouchInput));
                         },
                         log};
};

TEST_F(WinDelegateTest, InitAsksForAllContactsWithDefaultFeedback) {
  ASSERT_TRUE(injector.Init());
  // Exactly one pair is expected: a single Init must initialise the touch functions once.
  EXPECT_EQ(user32.initCalls, (std::vector<std::pair<UINT32, DWORD>>{{255, TOUCH_FEEDBACK_DEFAULT}}));
}

TEST_F(WinDelegateTest, FramesArriveAsPointerTouchInfo) {
  injector.Init();
  injector.InjectTouchEvent(Event(0, 1, 100, 100));
  // x and y differ here so that swapped coordinates would be noticed in the second frame, which
  // holds contact 1 followed by the new contact 2.
  injector.InjectTouchEvent(Event(0, 2, 200, 210));
  ASSERT_EQ(user32.frames.size(), 2u);
  ASSERT_EQ(user32.frames[1].size(), 2u);

  const POINTER_TOUCH_INFO& held = user32.frames[1][0];
  EXPECT_EQ(held.pointerInfo.pointerType, static_cast<POINTER_INPUT_TYPE>(PT_TOUCH));
  EXPECT_EQ(held.pointerInfo.pointerId, 1u);
  // Though id 1 went down in the frame before, it must now carry the update flag; a second down
  // would announce a new contact.
  EXPECT_EQ(held.pointerInfo.pointerFlags,
            static_cast<POINTER_FLAGS>(POINTER_FLAG_UPDATE | POINTER_FLAG_INRANGE | POINTER_FLAG_INCONTACT));

  const POINTER_TOUCH_INFO& down = user32.frames[1][1];
  EXPECT_EQ(down.pointerInfo.pointerId, 2u);
  EXPECT_EQ(down.pointerInfo.pointerFlags,
            static_cast<POINTER_FLAGS>(POINTER_FLAG_DOWN | POINTER_FLAG_INRANGE | POINTER_FLAG_INCONTACT));
  EXPECT_EQ(down.pointerInfo.ptPixelLocation.x, 200);
  EXPECT_EQ(down.pointerInfo.ptPixelLocation.y, 210);
  EXPECT_EQ(down.touchFlags, static_cast<UINT32>(TOUCH_FLAG_NONE));
  EXPECT_EQ(down.touchMask, static_cast<UINT32>(TOUCH_MASK_CONTACTAREA | TOUCH_MASK_ORIENTATION | TOUCH_MASK_PRESSURE));
  // The contact area reaches two pixels to each side of the point 200, 210: 198 to 202 across and
  // 208 to 212 down.
  EXPECT_EQ(down.rcContact.left, 198);
  EXPECT_EQ(down.rcContact.top, 208);
  EXPECT_EQ(down.rcContact.right, 202);
  EXPECT_EQ(down.rcContact.bottom, 212);
  EXPECT_EQ(down.orientation, 0u);
  EXPECT_EQ(down.pressure, 1024u);
  // Everything else stays zero.
  EXPECT_EQ(down.pointerInfo.frameId, 0u);
  EXPECT_EQ(down.pointerInfo.sourceDevice, nullptr);
  EXPECT_EQ(down.pointerInfo.hwndTarget, nullptr);
  for (const POINT& p : {down.pointerInfo.ptHimetricLocation, down.pointerInfo.ptPixelLocationRaw,
                         down.pointerInfo.ptHimetricLocationRaw}) {
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
  }
  EXPECT_EQ(down.pointerInfo.dwTime, 0u);
  EXPECT_EQ(down.pointerInfo.historyCount, 0u);
  EXPECT_EQ(down.pointerInfo.InputData, 0);
  EXPECT_EQ(down.pointerInfo.dwKeyStates, 0u);
  EXPECT_EQ(down.pointerInfo.PerformanceCount, 0u);
  EXPECT_EQ(down.pointerInfo.ButtonChangeType, POINTER_CHANGE_NONE);
  EXPECT_EQ((std::vector<LONG>{down.rcContactRaw.left, down.rcContactRaw.top, down.rcContactRaw.right,
                               down.rcContactRaw.bottom}),
            (std::vector<LONG>{0, 0, 0, 0}));
  EXPECT_EQ(log.str(), "");
}

TEST_F(WinDelegateTest, ARefusedInjectionWritesTheLastError) {
  injector.Init();
  // Set after Init, which has succeeded by then. The constant's value is 87, the number at the end
  // of both log lines.
  user32.refuseWithError = ERROR_INVALID_PARAMETER;
  // Id 9 never went down, yet both events still lead to an injection attempt, so one refused call
  // is logged for each.
  injector.InjectTouchEvent(Event(1, 9, 5, 5));
  injector.InjectTouchEvent(Event(3, 9, 5, 5));
  EXPECT_EQ(log.str(),
            "Failed to inject a touch move event. 87\n"
            "Failed to inject a touch cancel event. 87\n");
}

}  // namespace
}  // namespace orvane_input_injection
