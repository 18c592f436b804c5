// The screen-cast portal of a real headless GNOME session (scripts/wayland-session.sh):
// a source remembered under a restore token starts without a dialog, its PipeWire
// stream carries the monitor's picture, and the token the portal hands back works
// for the next cast (a new session: dropping the portal closed the first one). Runs as the session's user, with the seeded token in
// LUMORA_SEEDED_RESTORE_TOKEN.
#include "support/event_loop.h"
#include "webrtc/portal/screencast_portal.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>

using namespace lumora;
using namespace lumora::webrtc;
using lumora::test::spinFor;
using lumora::test::waitUntil;
using namespace std::chrono_literals;

namespace {

std::optional<Result<ScreenCastPortal::Cast>> startCast(ScreenCastPortal& portal, const QString& token) {
  std::optional<Result<ScreenCastPortal::Cast>> result;
  portal.start(ScreenCastPortal::SourceType::monitor, token, [&](Result<ScreenCastPortal::Cast> r) { result = r; });
  waitUntil([&] { return result.has_value(); }, 20s);
  return result;
}

// The size of the first picture the stream delivers, or an empty size.
QSize firstPictureSize(int fd, unsigned nodeId) {
  gst_init(nullptr, nullptr);
  const std::string description = "pipewiresrc fd=" + std::to_string(fd) + " path=" + std::to_string(nodeId) +
                                  " keepalive-time=100 ! videoconvert ! appsink name=sink sync=false";
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (!pipeline) {
    ADD_FAILURE() << (error ? error->message : "no pipeline");
    if (error) g_error_free(error);
    return {};
  }
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  QSize size;
  if (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 15 * GST_SECOND)) {
    GstVideoInfo info;
    if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)))
      size = QSize(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info));
    gst_sample_unref(sample);
  }
  gst_object_unref(sink);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return size;
}

}  // namespace

TEST(ScreenCastPortal, TheSessionHasAPortalThatCanRememberAChoice) { EXPECT_TRUE(ScreenCastPortal::available()); }

TEST(ScreenCastPortal, ARememberedMonitorCastsItsPictureAndTheNextTokenWorksToo) {
  QString token = qEnvironmentVariable("LUMORA_SEEDED_RESTORE_TOKEN");
  ASSERT_FALSE(token.isEmpty()) << "run through scripts/wayland-session.sh --seed-token";
  for (int cast = 1; cast <= 2; ++cast) {
    SCOPED_TRACE(cast);
    // The portal stores a remembered grant again when its session closes (dropping the
    // first portal closes it without waiting): a share asked at once would find none.
    if (cast > 1) spinFor(1s);
    ScreenCastPortal portal;
    int closes = 0;
    portal.onClosed = [&] { ++closes; };
    const auto result = startCast(portal, token);
    ASSERT_TRUE(result) << "the portal never answered (a dialog waits for a user?)";
    ASSERT_TRUE(result->ok()) << result->error;
    const auto& c = *result->value;
    ASSERT_EQ(c.streams.size(), 1u);
    EXPECT_EQ(c.streams[0].type, ScreenCastPortal::SourceType::monitor);
    EXPECT_EQ(c.streams[0].size, QSize(1920, 1080));
    ASSERT_GE(c.pipeWireFd, 0);
    EXPECT_EQ(firstPictureSize(c.pipeWireFd, c.streams[0].nodeId), QSize(1920, 1080));
    ::close(c.pipeWireFd);
    // GNOME's portal may hand back the same token; whichever it gives is the one to keep.
    EXPECT_FALSE(c.restoreToken.isEmpty()) << "nothing to ask the same source with next time";
    token = c.restoreToken;
    EXPECT_EQ(closes, 0);
  }
}
