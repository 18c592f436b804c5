// Touches from the display travel the whole way on this PC: decoded and scaled by
// touch-back, sent through the plug-in channel, and turned into injected frames by
// the plug-in (its recording build, which keeps the frames instead of injecting).
#include <gtest/gtest.h>

#include <QDir>
#include <QLibrary>
#include <QWidget>

#include "injection/orvane_input_injection.h"
#include "injection/plugin_host.h"
#include "plugin/recording_plugin.h"
#include "present/event.pb.h"
#include "present/touch_back.h"
#include "present/window_screen.h"
#include "support/event_loop.h"

namespace lumora::present {
namespace {

using remoting::protocol::EventMessage;
using remoting::protocol::TouchEvent;

QByteArray touch(TouchEvent::TouchEventType type, std::uint32_t id, float x, float y) {
  EventMessage message;
  message.mutable_touchevent()->set_eventtype(type);
  auto* point = message.mutable_touchevent()->add_touchpoints();
  point->set_id(id);
  point->set_x(x);
  point->set_y(y);
  const std::string bytes = message.SerializeAsString();
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

TEST(TouchBackInjection, DisplayTouchesBecomeInjectedFramesInOrder) {
  const QString dir = QDir(qEnvironmentVariable("LUMORA_BIN_DIR")).filePath("recording-plugin");
  auto host = injection::loadPlugins(dir);
  ASSERT_EQ(host->loadedLibraryCount(), 1);
  QLibrary library(QDir(dir).filePath(QString::fromLatin1(injection::kInputInjectionPluginName)));
  auto frames =
      reinterpret_cast<OrvaneRecordingPluginFramesFunction>(library.resolve(ORVANE_RECORDING_PLUGIN_FRAMES_SYMBOL));
  ASSERT_NE(frames, nullptr);
  auto recorded = [&] {
    std::string text(frames(nullptr, 0), '\0');
    frames(text.data(), text.size());
    return text;
  };

  // The app's window on the X server's only screen (1920x1080).
  QWidget window;
  window.resize(1280, 720);
  window.show();
  ASSERT_TRUE(test::waitUntil([&] { return window.isVisible(); }));
  const auto frame = screenFrameOf(&window);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->right - frame->left, 1920);
  EXPECT_EQ(frame->bottom - frame->top, 1080);

  injection::OrvaneInputInjection inputInjection;
  bool enabled = true;
  TouchBack touchBack([&] { return enabled; }, [&] { return screenFrameOf(&window); },
                      [&](int action, int id, int x, int y) { (void)inputInjection.sendTouch(action, id, x, y); });

  touchBack.onMessage(touch(TouchEvent::TOUCH_POINT_START, 300, 0.5f, 0.25f), true);
  touchBack.onMessage(touch(TouchEvent::TOUCH_POINT_MOVE, 300, 1.0f, 1.0f), true);
  enabled = false;  // switched off: nothing more reaches the plug-in
  touchBack.onMessage(touch(TouchEvent::TOUCH_POINT_MOVE, 300, 0.1f, 0.1f), true);
  enabled = true;
  touchBack.onMessage(touch(TouchEvent::TOUCH_POINT_END, 300, 0.0f, 0.0f), true);

  const std::string expected =
      "45,65542,960,270\n"      // down at (960, 270), pointer id 300 mod 255
      "45,131078,1919,1079\n"   // moved to the last pixel
      "45,262144,1919,1079\n";  // lifted where it last was
  EXPECT_TRUE(test::waitUntil([&] { return recorded() == expected; })) << recorded();
}

}  // namespace
}  // namespace lumora::present
