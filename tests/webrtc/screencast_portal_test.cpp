// The screen-cast portal of a real headless GNOME session (scripts/wayland-session.sh):
// a source remembered under a restore token starts without a dialog, its PipeWire
// stream carries the monitor's picture, and the token the portal hands back works
// for the next cast (a new session: dropping the portal closed the first one). Runs as the session's user, with the seeded token in
// LUMORA_SEEDED_RESTORE_TOKEN.
#include "support/event_loop.h"
#include "webrtc/internal/media_source.h"
#include "webrtc/media_stream.h"
#include "webrtc/portal/portal_capture.h"
#include "webrtc/portal/screencast_portal.h"

#include <QImage>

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

struct Picture {
  QSize size;
  std::string format;
};

// The first picture a source bin (its "src" pad) delivers; empty when none comes.
Picture firstPicture(GstElement* source) {
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  g_object_set(sink, "sync", FALSE, nullptr);
  gst_bin_add_many(GST_BIN(pipeline), source, sink, nullptr);
  gst_element_link(source, sink);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  Picture picture;
  if (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 15 * GST_SECOND)) {
    GstVideoInfo info;
    if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) {
      picture.size = QSize(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info));
      picture.format = gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&info));
    }
    gst_sample_unref(sample);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return picture;
}

QSize firstPictureSize(int fd, unsigned nodeId) {
  gst_init(nullptr, nullptr);
  const std::string description = "pipewiresrc fd=" + std::to_string(fd) + " path=" + std::to_string(nodeId) +
                                  " keepalive-time=100 ! videoconvert";
  GError* error = nullptr;
  GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
  if (!bin) {
    ADD_FAILURE() << (error ? error->message : "no source");
    if (error) g_error_free(error);
    return {};
  }
  return firstPicture(bin).size;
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

// The capture back end of a Wayland desktop: the remembered monitor becomes a video
// track whose source plays the monitor's picture at the size asked for, in the format
// the encoders take, and the token to keep for next time is reported.
TEST(PortalCapture, AChosenMonitorIsListedWithItsPictureAndPlaysAtTheAskedSizes) {
  spinFor(1s);  // the previous test's session stores its grant again as it closes
  const QString token = qEnvironmentVariable("LUMORA_SEEDED_RESTORE_TOKEN");
  ASSERT_FALSE(token.isEmpty());
  PortalCaptureBackend backend;
  backend.setRestoreToken(CaptureSourceKind::Screen, token);
  QString reported;
  backend.onRestoreToken = [&](CaptureSourceKind kind, const QString& t) {
    if (kind == CaptureSourceKind::Screen) reported = t;
  };
  EXPECT_TRUE(backend.listSources({CaptureSourceKind::Screen, CaptureSourceKind::Window}).empty())
      << "nothing can be listed before the desktop was asked";

  std::optional<Result<CaptureSource>> chosen;
  backend.choose(CaptureSourceKind::Screen, [&](Result<CaptureSource> r) { chosen = r; });
  EXPECT_TRUE(backend.choosing());
  ASSERT_TRUE(waitUntil([&] { return chosen.has_value(); }, 20s)) << "the portal never answered";
  ASSERT_TRUE(chosen->ok()) << chosen->error;
  EXPECT_FALSE(backend.choosing());
  const CaptureSource source = *chosen->value;
  EXPECT_EQ(source.kind, CaptureSourceKind::Screen);
  EXPECT_FALSE(reported.isEmpty()) << "the token for the next share is handed on";
  EXPECT_EQ(backend.sourceSize(source.id), (CaptureSize{1920, 1080}));

  // The tile's picture comes from the stream itself.
  std::vector<CaptureSource> listed;
  ASSERT_TRUE(waitUntil([&] {
    listed = backend.listSources({CaptureSourceKind::Screen});
    return listed.size() == 1 && !listed[0].thumbnail.isEmpty();
  }, 10s)) << "no thumbnail";
  EXPECT_EQ(listed[0].id, source.id);
  QImage thumbnail;
  ASSERT_TRUE(thumbnail.loadFromData(listed[0].thumbnail, "PNG"));
  EXPECT_EQ(thumbnail.width(), 320);
  EXPECT_EQ(thumbnail.height(), 180);
  EXPECT_TRUE(backend.listSources({CaptureSourceKind::Window}).empty());

  // Sharing it asks nothing more; a quality change plays the same source again while
  // the first capture still runs.
  struct Row {
    int width, height;
    QSize expected;
  };
  std::vector<std::shared_ptr<MediaStream>> streams;
  for (const Row row : {Row{1920, 1080, {1920, 1080}}, Row{1280, 720, {1280, 720}}, Row{1000, 1000, {1000, 562}}}) {
    DisplayMediaConstraints constraints;
    constraints.deviceId = source.id;
    constraints.width = row.width;
    constraints.height = row.height;
    std::optional<Result<std::shared_ptr<MediaStream>>> result;
    backend.getDisplayMedia(constraints, [&](Result<std::shared_ptr<MediaStream>> r) { result = r; });
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 5s));
    ASSERT_TRUE(result->ok()) << result->error;
    const auto tracks = (*result->value)->getVideoTracks();
    ASSERT_EQ(tracks.size(), 1u);
    streams.push_back(*result->value);
    gst_init(nullptr, nullptr);
    const Picture picture = firstPicture(tracks[0]->source()->make().release());
    EXPECT_EQ(picture.size, row.expected) << row.width << "x" << row.height;
    EXPECT_EQ(picture.format, "I420");
  }
  EXPECT_TRUE(backend.listSources({CaptureSourceKind::Screen}).empty()) << "a shared source leaves the picker";

  DisplayMediaConstraints unknown;
  unknown.deviceId = "0";
  std::optional<Result<std::shared_ptr<MediaStream>>> refused;
  backend.getDisplayMedia(unknown, [&](Result<std::shared_ptr<MediaStream>> r) { refused = r; });
  ASSERT_TRUE(waitUntil([&] { return refused.has_value(); }, 5s));
  EXPECT_FALSE(refused->ok()) << "an X11 screen id means nothing on Wayland";
}

// What the send path puts after a capture: videorate passing everything through, and
// x264 held to level 4.0 (the profile-level-id the display is offered). The compositor's
// stream has a variable rate and pictures without a duration, on which GStreamer 1.22's
// videorate aborted the process, and up to 60 pictures a second, which x264 refused at
// level 4.0 for 1080p.
TEST(PortalCapture, ItsPicturesPassTheSendPathsRateLimiterAndALevel40Encoder) {
  spinFor(1s);  // the previous test's session stores its grant again as it closes
  const QString token = qEnvironmentVariable("LUMORA_SEEDED_RESTORE_TOKEN");
  ASSERT_FALSE(token.isEmpty());
  PortalCaptureBackend backend;
  backend.setRestoreToken(CaptureSourceKind::Screen, token);
  DisplayMediaConstraints constraints;
  constraints.deviceId = PortalCaptureBackend::monitorSourceId;
  std::optional<Result<std::shared_ptr<MediaStream>>> result;
  backend.getDisplayMedia(constraints, [&](Result<std::shared_ptr<MediaStream>> r) { result = r; });
  ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 20s)) << "the portal never answered";
  ASSERT_TRUE(result->ok()) << result->error;
  const auto tracks = (*result->value)->getVideoTracks();
  ASSERT_EQ(tracks.size(), 1u);

  gst_init(nullptr, nullptr);
  GError* error = nullptr;
  GstElement* encode = gst_parse_bin_from_description(
      "videorate drop-only=true ! x264enc tune=zerolatency speed-preset=ultrafast "
      "! video/x-h264,profile=constrained-baseline,level=(string)4 ! appsink name=sink sync=false",
      TRUE, &error);
  ASSERT_TRUE(encode) << (error ? error->message : "no encoder");
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* source = tracks[0]->source()->make().release();
  gst_bin_add_many(GST_BIN(pipeline), source, encode, nullptr);
  ASSERT_TRUE(gst_element_link(source, encode));
  GstElement* sink = gst_bin_get_by_name(GST_BIN(encode), "sink");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  int encoded = 0;
  // A still screen still sends a picture every 100 ms (keep-alive).
  for (int i = 0; i < 5; ++i) {
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND);
    if (!sample) break;
    ++encoded;
    gst_sample_unref(sample);
  }
  std::string failure;
  GstBus* bus = gst_element_get_bus(pipeline);
  if (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
    GError* raw = nullptr;
    gst_message_parse_error(message, &raw, nullptr);
    failure = raw ? raw->message : "error";
    if (raw) g_error_free(raw);
    gst_message_unref(message);
  }
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  EXPECT_EQ(encoded, 5) << failure;
}

TEST(PortalCapture, AChoiceReleasedWhileAskedForEndsOnceAsClosed) {
  PortalCaptureBackend backend;  // no token: the desktop's dialog opens and stays unanswered
  int calls = 0;
  std::optional<Result<CaptureSource>> chosen;
  backend.choose(CaptureSourceKind::Window, [&](Result<CaptureSource> r) {
    ++calls;
    chosen = r;
  });
  spinFor(1500ms);
  ASSERT_TRUE(backend.choosing());
  backend.release("portal:window:1");
  ASSERT_TRUE(waitUntil([&] { return chosen.has_value(); }, 5s));
  spinFor(200ms);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(chosen->ok());
  EXPECT_EQ(chosen->error, closedErrorText);
  EXPECT_FALSE(backend.choosing());
}
