#include "webrtc/portal/window_area.h"

#include "webrtc/display_capture.h"

#include <gst/video/video.h>

#include <QDebug>

#include <algorithm>

namespace lumora::webrtc {

namespace {

// Inside GTK's and libadwaita's rounded corners (radius 12 at most).
constexpr int kInset = 16;

int alphaOffsetOf(GstVideoFormat format) {
  switch (format) {
    case GST_VIDEO_FORMAT_BGRx:
    case GST_VIDEO_FORMAT_BGRA:
    case GST_VIDEO_FORMAT_RGBx:
    case GST_VIDEO_FORMAT_RGBA:
      return 3;
    case GST_VIDEO_FORMAT_xRGB:
    case GST_VIDEO_FORMAT_ARGB:
    case GST_VIDEO_FORMAT_xBGR:
    case GST_VIDEO_FORMAT_ABGR:
      return 0;
    default:
      return -1;
  }
}

struct Follower {
  GstElement* crop = nullptr;
  GstElement* size = nullptr;
  PictureArea limit;
  std::string (*capsFor)(int, int, int) = nullptr;
  int frameRate = 30;
  std::optional<PictureArea> applied;  // streaming thread only

  GstCaps* caps = nullptr;  // the pictures' caps, read into `info`
  GstVideoInfo info;

  ~Follower() {
    if (caps) gst_caps_unref(caps);
    if (crop) gst_object_unref(crop);
    if (size) gst_object_unref(size);
  }

  void follow(GstPad* pad, GstBuffer* buffer) {
    // pipewiresrc gives its pictures no video meta: their layout is the caps'.
    GstCaps* current = gst_pad_get_current_caps(pad);
    if (!current) return;
    if (current != caps) {
      if (caps) gst_caps_unref(caps);
      caps = current;
      if (!gst_video_info_from_caps(&info, caps)) gst_video_info_init(&info);
    } else {
      gst_caps_unref(current);
    }
    const int alpha = alphaOffsetOf(GST_VIDEO_INFO_FORMAT(&info));
    if (alpha < 0) return;
    int width = GST_VIDEO_INFO_WIDTH(&info);
    int height = GST_VIDEO_INFO_HEIGHT(&info);
    gsize offset = GST_VIDEO_INFO_PLANE_OFFSET(&info, 0);
    int stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
    if (const GstVideoMeta* meta = gst_buffer_get_video_meta(buffer)) {
      width = int(meta->width);
      height = int(meta->height);
      offset = meta->offset[0];
      stride = meta->stride[0];
    }
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
    std::optional<PictureArea> area;
    if (stride > 0 && offset + gsize(stride) * gsize(height) <= map.size)
      area = opaqueAreaAtTopLeft(map.data + offset, stride, width, height, alpha);
    gst_buffer_unmap(buffer, &map);
    // A window with nothing to show (minimised) keeps the last size.
    if (!area) return;
    // Even, as the encoders need; an odd last column or row is cut.
    area->width = std::max(2, area->width & ~1);
    area->height = std::max(2, area->height & ~1);
    if (applied == area) return;
    applied = area;
    qDebug().noquote() << QStringLiteral("Shared window: %1x%2 of the cast's %3x%4").arg(area->width).arg(area->height).arg(width).arg(height);
    g_object_set(crop, "left", 0, "top", 0, "right", std::max(0, width - area->width), "bottom",
                 std::max(0, height - area->height), nullptr);
    const CaptureSize fitted = fitCaptureSize(area->width, area->height, limit.width, limit.height);
    GstCaps* caps = gst_caps_from_string(capsFor(fitted.width, fitted.height, frameRate).c_str());
    g_object_set(size, "caps", caps, nullptr);
    gst_caps_unref(caps);
  }
};

}  // namespace

std::optional<PictureArea> opaqueAreaAtTopLeft(const std::uint8_t* pixels, int stride, int width, int height,
                                               int alphaOffset) {
  if (!pixels || width <= 0 || height <= 0 || stride < width * 4 || alphaOffset < 0 || alphaOffset > 3)
    return std::nullopt;
  const auto opaque = [&](int x, int y) { return pixels[std::size_t(y) * std::size_t(stride) + std::size_t(x) * 4 + std::size_t(alphaOffset)] != 0; };
  // The height along a column inside the left edge, from the bottom up (nearer the edge
  // for a window narrower than the corners).
  int areaHeight = 0;
  for (const int column : {std::min(kInset, width - 1), std::min(kInset / 4, width - 1)}) {
    for (int y = height - 1; y >= 0 && areaHeight == 0; --y)
      if (opaque(column, y)) areaHeight = y + 1;
    if (areaHeight > 0) break;
  }
  if (areaHeight == 0) return std::nullopt;
  // The width along the row halfway down the window, from the right.
  const int row = areaHeight / 2;
  int areaWidth = 0;
  for (int x = width - 1; x >= 0; --x) {
    if (opaque(x, row)) {
      areaWidth = x + 1;
      break;
    }
  }
  if (areaWidth == 0) return std::nullopt;
  return PictureArea{areaWidth, areaHeight};
}

void followWindowArea(GstElement* bin, const std::string& sourceName, const std::string& cropName,
                      const std::string& sizeName, PictureArea limit,
                      std::string (*capsFor)(int width, int height, int frameRate), int frameRate) {
  GstElement* source = gst_bin_get_by_name(GST_BIN(bin), sourceName.c_str());
  if (!source) return;
  auto* follower = new Follower();
  follower->crop = gst_bin_get_by_name(GST_BIN(bin), cropName.c_str());
  follower->size = gst_bin_get_by_name(GST_BIN(bin), sizeName.c_str());
  follower->limit = limit;
  follower->capsFor = capsFor;
  follower->frameRate = frameRate;
  GstPad* pad = gst_element_get_static_pad(source, "src");
  gst_object_unref(source);
  if (!pad || !follower->crop || !follower->size) {
    if (pad) gst_object_unref(pad);
    delete follower;
    return;
  }
  gst_pad_add_probe(
      pad, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad* pad, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
        static_cast<Follower*>(data)->follow(pad, GST_PAD_PROBE_INFO_BUFFER(info));
        return GST_PAD_PROBE_OK;
      },
      follower, [](gpointer data) { delete static_cast<Follower*>(data); });
  gst_object_unref(pad);
}

}  // namespace lumora::webrtc
