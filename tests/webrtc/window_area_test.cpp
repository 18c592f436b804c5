// GNOME's window casts: monitor-sized pictures with the window opaque at the top left
// and the rest cleared to transparent. The window's area is read from the pictures, and
// the capture's crop and output size follow it.

#include <gtest/gtest.h>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <vector>

#include "webrtc/engine.h"
#include "webrtc/portal/window_area.h"

using namespace lumora::webrtc;

namespace {

// A BGRx picture of width x height, opaque (padding byte 255) in the area at the top
// left, 0 elsewhere; `cutCorners` clears the area's four corners as rounded windows have.
std::vector<std::uint8_t> windowPicture(int width, int height, int stride, PictureArea area, bool cutCorners = false) {
  std::vector<std::uint8_t> pixels(std::size_t(stride) * std::size_t(height), 0);
  for (int y = 0; y < area.height; ++y)
    for (int x = 0; x < area.width; ++x) {
      const bool corner = cutCorners && (x < 10 || x >= area.width - 10) && (y < 10 || y >= area.height - 10);
      std::uint8_t* pixel = &pixels[std::size_t(y) * std::size_t(stride) + std::size_t(x) * 4];
      pixel[0] = 90;
      pixel[1] = 60;
      pixel[2] = 40;
      pixel[3] = corner ? 0 : 255;
    }
  return pixels;
}

TEST(WindowArea, TheOpaqueAreaAtTheTopLeftIsTheWindow) {
  const struct {
    const char* what;
    int width, height, stride;
    PictureArea window;
    bool cutCorners;
    std::optional<PictureArea> expected;
  } cases[] = {
      {"a window smaller than its monitor", 1920, 1080, 7680, {1280, 720}, false, PictureArea{1280, 720}},
      {"rounded corners do not shrink it", 1920, 1080, 7680, {1280, 720}, true, PictureArea{1280, 720}},
      {"a window as large as the picture", 1920, 1080, 7680, {1920, 1080}, false, PictureArea{1920, 1080}},
      {"rows padded beyond the picture", 1000, 600, 4096, {333, 201}, false, PictureArea{333, 201}},
      {"a window narrower than the corners", 1920, 1080, 7680, {8, 300}, false, PictureArea{8, 300}},
      {"nothing drawn (a minimised window)", 1920, 1080, 7680, {0, 0}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto pixels = windowPicture(c.width, c.height, c.stride, c.window, c.cutCorners);
    EXPECT_EQ(opaqueAreaAtTopLeft(pixels.data(), c.stride, c.width, c.height, 3), c.expected);
  }
  EXPECT_EQ(opaqueAreaAtTopLeft(nullptr, 7680, 1920, 1080, 3), std::nullopt);
  EXPECT_EQ(opaqueAreaAtTopLeft(windowPicture(16, 16, 64, {16, 16}).data(), 32, 16, 16, 3), std::nullopt)
      << "a stride shorter than a row is not read";
}

std::string outputCaps(int width, int height, int) {
  return "video/x-raw,format=I420,width=" + std::to_string(width) + ",height=" + std::to_string(height);
}

// The capture's own chain (crop, scale, convert, caps) fed monitor-sized pictures of a
// window that is then resized: what leaves it is the window at its size, fitted into
// the limit.
TEST(WindowArea, TheCaptureCropsToTheWindowAndFollowsItsSize) {
  ensureEngineInitialized();
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(
      "appsrc name=source format=time caps=video/x-raw,format=BGRx,width=1920,height=1080,framerate=30/1 "
      "! videocrop name=crop ! videoscale ! videoconvert ! capsfilter name=size "
      "caps=video/x-raw,format=I420,width=1920,height=1080 ! appsink name=sink sync=false",
      &error);
  ASSERT_TRUE(pipeline) << (error ? error->message : "");
  followWindowArea(pipeline, "source", "crop", "size", {1280, 720}, outputCaps, 30);
  GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "source");
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  ASSERT_EQ(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_ASYNC);

  const auto push = [&](PictureArea window, int index) {
    auto pixels = windowPicture(1920, 1080, 7680, window);
    GstBuffer* buffer = gst_buffer_new_memdup(pixels.data(), pixels.size());
    gst_buffer_add_video_meta(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_BGRx, 1920, 1080);
    GST_BUFFER_PTS(buffer) = GstClockTime(index) * GST_SECOND / 30;
    GST_BUFFER_DURATION(buffer) = GST_SECOND / 30;
    return gst_app_src_push_buffer(GST_APP_SRC(source), buffer) == GST_FLOW_OK;
  };
  const auto pulledSize = [&]() -> std::optional<PictureArea> {
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND);
    if (!sample) return std::nullopt;
    GstVideoInfo info;
    const bool read = gst_video_info_from_caps(&info, gst_sample_get_caps(sample));
    gst_sample_unref(sample);
    if (!read) return std::nullopt;
    return PictureArea{GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info)};
  };

  const struct {
    const char* what;
    PictureArea window;
    PictureArea sent;
  } steps[] = {
      {"a 1024x600 window at its own size", {1024, 600}, {1024, 600}},
      {"made larger than the limit: fitted", {1600, 900}, {1280, 720}},
      {"an odd size: even", {801, 451}, {800, 450}},
      {"minimised: the last size", {0, 0}, {800, 450}},
  };
  int index = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_TRUE(push(step.window, index++));
    EXPECT_EQ(pulledSize(), std::optional<PictureArea>(step.sent));
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(source);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
}

}  // namespace
