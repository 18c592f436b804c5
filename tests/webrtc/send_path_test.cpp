// The payloader's header extensions on real RTP packets: the transport-wide sequence
// number on every packet, and the playout-delay request once the answer has given it
// an id.

#include <gtest/gtest.h>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>

#include <atomic>
#include <memory>
#include <vector>

#include "webrtc/engine.h"
#include "webrtc/internal/send_control.h"
#include "webrtc/internal/send_path.h"

using namespace lumora::webrtc::internal;

namespace {

struct Packet {
  bool transportSequence = false;
  std::vector<guint8> playoutDelay;  // empty: not there
};

// One 3000-byte H.264 picture through rtph264pay (three packets at MTU 1200).
std::vector<Packet> payPicture(GstElement* pipeline, GstElement* src, GstElement* sink) {
  std::vector<guint8> picture(3000, 0x5a);
  picture[0] = 0, picture[1] = 0, picture[2] = 0, picture[3] = 1, picture[4] = 0x65;
  GstBuffer* buffer = gst_buffer_new_memdup(picture.data(), picture.size());
  GST_BUFFER_PTS(buffer) = 0;
  EXPECT_EQ(gst_app_src_push_buffer(GST_APP_SRC(src), buffer), GST_FLOW_OK);
  std::vector<Packet> out;
  while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), GST_SECOND / 2)) {
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    Packet p;
    if (gst_rtp_buffer_map(gst_sample_get_buffer(sample), GST_MAP_READ, &rtp)) {
      gpointer data = nullptr;
      guint size = 0;
      p.transportSequence = gst_rtp_buffer_get_extension_onebyte_header(&rtp, guint8(transportCcExtensionId), 0,
                                                                         &data, &size) && size == 2;
      if (gst_rtp_buffer_get_extension_onebyte_header(&rtp, guint8(playoutDelayExtensionId), 0, &data, &size))
        p.playoutDelay.assign(static_cast<guint8*>(data), static_cast<guint8*>(data) + size);
      gst_rtp_buffer_unmap(&rtp);
    }
    out.push_back(p);
    gst_sample_unref(sample);
    if (out.size() >= 3) break;
  }
  (void)pipeline;
  return out;
}

TEST(SendPathExtensions, PlayoutDelayGoesOnEveryPacketOnceNegotiatedBesideTheTransportSequence) {
  lumora::webrtc::ensureEngineInitialized();
  GstElement* pipeline = gst_parse_launch(
      "appsrc name=src format=time caps=video/x-h264,stream-format=byte-stream,alignment=au ! "
      "rtph264pay name=pay mtu=1200 aggregate-mode=zero-latency ! appsink name=sink sync=false",
      nullptr);
  ASSERT_TRUE(pipeline);
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  GstElement* pay = gst_bin_get_by_name(GST_BIN(pipeline), "pay");
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  addTransportCcExtension(pay);
  auto id = std::make_shared<std::atomic<int>>(0);
  installPlayoutDelay(pay, id);
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

  const auto before = payPicture(pipeline, src, sink);
  ASSERT_EQ(before.size(), 3u);
  for (const auto& p : before) {
    EXPECT_TRUE(p.transportSequence);
    EXPECT_TRUE(p.playoutDelay.empty()) << "asked before the answer gave it an id";
  }

  id->store(playoutDelayExtensionId);
  const auto after = payPicture(pipeline, src, sink);
  ASSERT_EQ(after.size(), 3u);
  for (const auto& p : after) {
    EXPECT_TRUE(p.transportSequence);
    // Earliest and latest playout time both zero: show it once decoded.
    EXPECT_EQ(p.playoutDelay, (std::vector<guint8>{0, 0, 0}));
  }

  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(src);
  gst_object_unref(pay);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
}

}  // namespace
