// Two peers of the adaptor connected over real ICE, and X11 capture. Runs inside
// scripts/netns-run.sh: a veth pair gives libnice host candidates, Xvfb is :0.
#include "peers/cpp/display_peer_client.h"
#include "support/event_loop.h"
#include "support/process_info.h"
#include "webrtc/display_capture.h"
#include "webrtc/engine.h"
#include "webrtc/peer_connection.h"
#include "webrtc/video_renderer.h"
#include "webrtc/x11_capture.h"
#include "webrtc/internal/peer_connection_impl.h"
#include "webrtc/support/pair.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QThread>

// Xlib after Qt: it defines Status and Bool.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <set>

using namespace lumora::webrtc;
using namespace lumora::webrtc::internal;
using namespace lumora::webrtc::test;
using lumora::test::spinFor;
using lumora::test::threadNames;
using lumora::test::waitUntil;
using namespace std::chrono_literals;

namespace {

// A plain X window of one colour, mapped at (x, y).
struct TestWindow {
  // Every window has its own X connection, so its requests have no fixed order against the capture
  // backend's. The constructor and destroy() therefore end with an XSync before anyone else looks
  // at the window.
  Display* display = XOpenDisplay(nullptr);
  // Zero means that no window exists. destroy() puts the zero back, so a test may destroy the
  // window early and the destructor will not ask X to destroy the same id again.
  Window window = 0;
  TestWindow(int x, int y, int w, int h, unsigned long rgb, const char* name) {
    // The colour is the window's background pixel, which the server paints by itself on mapping.
    // No drawing code or expose handling is needed, but 0xRRGGBB values only look right on a
    // true-colour screen with 8 bits per channel.
    window = XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, unsigned(w), unsigned(h), 0, 0, rgb);
    XStoreName(display, window, name);
    XMapWindow(display, window);
    // Xlib only queues requests. The sync sends them and waits until the server has handled them;
    // the short spin afterwards leaves time for the window to appear while Qt events keep running.
    XSync(display, False);
    spinFor(200ms);
  }
  void destroy() {
    if (window) XDestroyWindow(display, window);
    window = 0;
    XSync(display, False);
  }
  ~TestWindow() {
    destroy();
    // The connection must close last, since destroy() still sends requests over it.
    XCloseDisplay(display);
  }
};

// Plays a track's source into an appsink and returns the first picture.
QImage grab(MediaStreamTrack& track) {
  // Runs the source without any peer connection: source, videoconvert and appsink in a pipeline of
  // their own. The result is a null image if no picture comes, so callers check isNull() before
  // reading pixels.
  GstRef<GstElement> pipeline = makeElement("pipeline");
  GstRef<GstElement> source = track.source()->make();
  GstRef<GstElement> convert = makeElement("videoconvert");
  GstRef<GstElement> sink = makeElement("appsink");
  // BGRx in memory is what QImage calls Format_RGB32 on a little-endian machine, so the pixels
  // need no further conversion.
  CapsPtr caps(gst_caps_from_string("video/x-raw,format=BGRx"));
  // With sync off the sink hands over a picture as soon as it arrives instead of holding it until
  // its clock time.
  g_object_set(sink.get(), "caps", caps.get(), "sync", FALSE, nullptr);
  gst_bin_add_many(GST_BIN(pipeline.get()), source.get(), convert.get(), sink.get(), nullptr);
  // Elements can only be linked once they share a parent, so this has to follow the adding to the
  // bin.
  gst_element_link_many(source.get(), convert.get(), sink.get(), nullptr);
  gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
  GstSample* raw = nullptr;
  // Blocks for at most five seconds. On timeout or end of stream raw stays null and the function
  // goes on to the shutdown below.
  g_signal_emit_by_name(sink.get(), "try-pull-sample", GST_SECOND * 5, &raw);
  // The signal gives its caller a reference to the sample; the smart pointer releases it on
  // return.
  SamplePtr sample(raw);
  QImage image;
  if (sample) {
    GstCaps* c = gst_sample_get_caps(sample.get());
    int w = 0, h = 0;
    gst_structure_get_int(gst_caps_get_structure(c, 0), "width", &w);
    gst_structure_get_int(gst_caps_get_structure(c, 0), "height", &h);
    GstMapInfo map;
    gst_buffer_map(gst_sample_get_buffer(sample.get()), &map, GST_MAP_READ);
    // QImage only borrows the mapped memory, so copy() must detach the pixels before the unmap.
    // Rows are w * 4 bytes with no padding: 400 pixels take 1600 bytes.
    image = QImage(map.data, w, h, w * 4, QImage::Format_RGB32).copy();
    gst_buffer_unmap(gst_sample_get_buffer(sample.get()), &map);
  }
  // A pipeline must be back in the NULL state before its last reference goes. This also stops the
  // streaming threads, and it runs whether or not a picture came.
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  return image;
}

// Compares channel by channel with a tolerance, because scaling, YUV conversion and H.264 all
// shift colours a little. For an expected red of 0x20 (32), values from 9 to 55 pass.
bool near(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) < 24 && std::abs(qGreen(a) - qGreen(b)) < 24 && std::abs(qBlue(a) - qBlue(b)) < 24;
}

}  // namespace

TEST(WebRtcNetns, DataChannelCarriesTextAndBinaryBothWaysOnTheQtThread) {
  Pair p;
  DataChannelInit init;
  init.protocol = "sctp";
  // A fixed id lets the test check further down that the announced channel carries the same
  // number.
  init.id = 1;
  // The channel is created before negotiate() so that the first offer already has a data section.
  auto local = p.a->createDataChannel("pc-dc", init);
  std::shared_ptr<DataChannel> remote;
  std::vector<std::string> textAtB, textAtA;
  std::vector<QByteArray> binaryAtB, binaryAtA;
  std::vector<DataChannelState> localStates;
  p.b->onDataChannel = [&](std::shared_ptr<DataChannel> dc) {
    p.audit.note();
    // Keeps the announced channel alive after the callback returns. Its handlers are set right
    // here, before the event loop can run again, so that no early message is missed.
    remote = dc;
    remote->onTextMessage = [&](const std::string& t) {
      p.audit.note();
      textAtB.push_back(t);
    };
    remote->onBinaryMessage = [&](const QByteArray& b) {
      p.audit.note();
      binaryAtB.push_back(b);
    };
  };
  local->onStateChange = [&](DataChannelState s) {
    p.audit.note();
    localStates.push_back(s);
  };
  local->onTextMessage = [&](const std::string& t) { textAtA.push_back(t); };
  local->onBinaryMessage = [&](const QByteArray& b) { binaryAtA.push_back(b); };
  p.negotiate();
  // The local side opening and the remote side announcing the channel are separate events, and
  // either may come first.
  ASSERT_TRUE(waitUntil([&] { return local->state() == DataChannelState::Open && remote; }, 20s));
  EXPECT_EQ(remote->label(), "pc-dc");
  EXPECT_EQ(remote->id(), 1);

  // The explicit length matters: the fifth byte is zero, so treating the data as a C string would
  // keep only four of the six bytes.
  const QByteArray binary("\x32\x10\x08\x01\x00\xff", 6);
  ASSERT_TRUE(local->send("hello"));
  ASSERT_TRUE(local->sendBinary(binary));
  ASSERT_TRUE(waitUntil([&] { return textAtB.size() == 1 && binaryAtB.size() == 1; }, 10s));
  EXPECT_EQ(textAtB[0], "hello");
  EXPECT_EQ(binaryAtB[0], binary);
  ASSERT_TRUE(waitUntil([&] { return remote->state() == DataChannelState::Open; }));
  remote->send("back");
  // 2000 bytes do not fit into one usual 1500-byte Ethernet frame, so this message also covers
  // splitting and reassembly.
  remote->sendBinary(QByteArray(2000, 'x'));
  ASSERT_TRUE(waitUntil([&] { return textAtA.size() == 1 && binaryAtA.size() == 1; }, 10s));
  EXPECT_EQ(textAtA[0], "back");
  EXPECT_EQ(binaryAtA[0].size(), 2000);

  // The very first notice is Open; no earlier state is reported to the handler.
  EXPECT_EQ(localStates.front(), DataChannelState::Open);
  // Guards the next check: zero calls off the Qt thread would mean nothing if hardly any calls had
  // been counted.
  EXPECT_GT(p.audit.calls, 5);
  EXPECT_EQ(p.audit.offThread, 0);
  EXPECT_NE(std::find(p.statesA.begin(), p.statesA.end(), PeerConnectionState::Connected), p.statesA.end());
}

TEST(WebRtcNetns, CapturedScreenReachesTheRemoteRendererWithStatsAndCleanHangUp) {
  ensureEngineInitialized();
  // Let GStreamer's own helper threads (type registration, the system clock) exist first.
  { Pair warmup; }
  // Teardown goes on after the warm-up pair is destroyed. Its threads need time to leave before
  // the baseline is taken, or they would hide leaks later.
  spinFor(300ms);
  const int threadsBefore = threadCount();
  const auto namesBefore = threadNames();
  {
    // Covers the whole screen with one known colour, so the probe after encoding, transport and
    // decoding has an exact value to compare with. The enclosing block ends before the threads are
    // counted again.
    TestWindow coloured(0, 0, 1920, 1080, 0x2060c0, "blue background");
    X11CaptureBackend backend;
    DisplayMediaConstraints c;
    c.deviceId = "0";
    c.width = 640;
    c.height = 360;
    c.frameRate = 15;
    auto stream = *capture(backend, c).value;
    ASSERT_EQ(stream->getTracks().size(), 1u);
    Pair p;
    auto sender = p.a->addTrack(stream->getVideoTracks()[0], {stream->id()});
    VideoRenderer renderer;
    QImage lastFrame;
    int frames = 0;
    std::vector<QSize> sizes;
    renderer.onFrame = [&](const VideoFrame& frame) {
      p.audit.note();
      lastFrame = frame.toImage();
      ++frames;
    };
    renderer.onResize = [&](QSize size) { sizes.push_back(size); };
    p.b->onTrack = [&](std::shared_ptr<RemoteTrack> t) {
      p.audit.note();
      if (t->kind() == "video") renderer.setSrcObject(t);
    };
    p.negotiate();
    ASSERT_TRUE(p.connected());
    // Ten frames show a running stream, not just a first picture that got through.
    ASSERT_TRUE(waitUntil([&] { return frames >= 10; }, 20s)) << "frames " << frames;
    EXPECT_EQ(lastFrame.size(), QSize(640, 360));
    // (The pointer sits in the middle of the screen: probe beside it.)
    EXPECT_TRUE(near(lastFrame.pixel(100, 100), qRgb(0x20, 0x60, 0xc0))) << std::hex << lastFrame.pixel(100, 100);
    EXPECT_EQ(sender->negotiatedCodec(), "H264");

    auto stats = wait<std::vector<StatsReport>>([&](auto cb) { p.a->getStats(cb); });
    ASSERT_TRUE(stats.ok());
    // The checks in the loop run only for matching reports. These flags make the test fail when
    // there is no such report at all.
    bool outbound = false, localCandidate = false;
    for (const auto& r : *stats.value) {
      if (r.type == "outbound-rtp" && r.values.value("kind", "") == "video") {
        outbound = true;
        EXPECT_EQ(r.values.value("frameWidth", 0), 640) << r.values.dump();
        EXPECT_EQ(r.values.value("frameHeight", 0), 360);
        EXPECT_GT(r.values.value("framesEncoded", 0), 0);
      }
      // Our own candidates have our veth addresses.
      if (r.type == "local-candidate") localCandidate = true;
    }
    EXPECT_TRUE(outbound);
    EXPECT_TRUE(localCandidate);
    EXPECT_EQ(p.audit.offThread, 0);

    // A new capture at another size replaces the old one without renegotiation.
    c.width = 320;
    c.height = 180;
    auto smaller = *capture(backend, c).value;
    // Waiting for the completion comes first: the old stream may be disposed only when the sender
    // has moved on to the new track.
    ASSERT_TRUE(wait<Done>([&](auto cb) { sender->replaceTrack(smaller->getVideoTracks()[0], cb); }).ok());
    stream->dispose();
    ASSERT_TRUE(waitUntil([&] { return lastFrame.size() == QSize(320, 180); }, 15s)) << lastFrame.width();
    // Exactly two entries: a resize is reported when the size changes, not with each frame, and no
    // in-between size shows up during the switch.
    EXPECT_EQ(sizes, (std::vector<QSize>{{640, 360}, {320, 180}}));
    EXPECT_EQ(renderer.videoSize(), QSize(320, 180));

    // These references keep both engines alive past close(), so that their counts can still be
    // read. A count of 1 then means the teardown has let go.
    GstRef<GstElement> engineA = gstRef(webrtcbinOf(*p.a)), engineB = gstRef(webrtcbinOf(*p.b));
    p.a->close();
    p.b->close();
    smaller->dispose();
    // Once the teardown is done nothing but this test holds the engine.
    EXPECT_TRUE(waitUntil(
        [&] { return GST_OBJECT_REFCOUNT_VALUE(engineA.get()) == 1 && GST_OBJECT_REFCOUNT_VALUE(engineB.get()) == 1; },
        10s))
        << GST_OBJECT_REFCOUNT_VALUE(engineA.get()) << " " << GST_OBJECT_REFCOUNT_VALUE(engineB.get());
  }
  // Every streaming, ICE and encoder thread is gone once both are closed. Only the
  // process-wide GStreamer clock thread and GLib's shared worker pool may stay.
  auto leftovers = [&] {
    std::string extra;
    // Compares by name against the baseline; the rfind at position 0 is a "starts with" test, so
    // "pool-3" is skipped.
    for (const auto& n : threadNames())
      if (!namesBefore.count(n) && n != "GstSystemClock" && n.rfind("pool-", 0) != 0) extra += n + " ";
    return extra;
  };
  EXPECT_TRUE(waitUntil([&] { return leftovers().empty(); }, 10s)) << "threads left: " << leftovers();
  // Names alone miss a leaked thread that shares its name with an older one, so the total is
  // checked too, with room for two of the permitted helpers.
  EXPECT_LE(threadCount(), threadsBefore + 2);
}

TEST(WebRtcNetns, ScreenAndWindowCaptureDeliverTheirPixelsAtTheAskedSize) {
  TestWindow red(100, 100, 400, 300, 0xff0000, "red window");
  TestWindow green(600, 100, 200, 200, 0x00ff00, "green window");
  X11CaptureBackend backend;

  struct Case {
    std::string id;
    int width, height;
    // The probe is a point in the delivered picture, not on the screen. For a window capture it
    // counts from the window's own corner: (200, 150) is the middle of the 400x300 red window.
    QPoint probe;
    QRgb colour;
  };
  const std::vector<Case> cases = {
      {"0", 960, 540, {150, 100}, qRgb(255, 0, 0)},  // screen: the red window at (300, 200) of 1920x1080
      {std::to_string(red.window), 400, 300, {200, 150}, qRgb(255, 0, 0)},
      {std::to_string(green.window), 200, 200, {100, 100}, qRgb(0, 255, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    DisplayMediaConstraints constraints;
    constraints.deviceId = c.id;
    constraints.width = c.width;
    constraints.height = c.height;
    constraints.frameRate = 10;
    auto stream = *capture(backend, constraints).value;
    const QImage image = grab(*stream->getVideoTracks()[0]);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(c.width, c.height));
    EXPECT_TRUE(near(image.pixel(c.probe), c.colour)) << std::hex << image.pixel(c.probe);
    stream->dispose();
  }

  // Numbers that match no screen or window, text that is not a number and an id left empty must
  // each give an error result instead of a stream.
  for (const std::string bad : {"7", "123456789", "window-x", ""}) {
    DisplayMediaConstraints constraints;
    constraints.deviceId = bad;
    EXPECT_FALSE(capture(backend, constraints).ok()) << bad;
  }
}

TEST(WebRtcNetns, AVanishedOrUnmappedWindowEndsOnlyItsTrack) {
  X11CaptureBackend::Options options;
  // A short poll interval keeps the waits below small: 600 ms spans about six polls.
  options.windowPollMs = 100;
  X11CaptureBackend backend(options);
  TestWindow window(50, 50, 320, 240, 0x808080, "short-lived");
  DisplayMediaConstraints constraints;
  constraints.deviceId = std::to_string(window.window);
  constraints.width = 320;
  constraints.height = 240;
  constraints.frameRate = 10;
  auto stream = *capture(backend, constraints).value;
  auto track = stream->getVideoTracks()[0];
  int ended = 0;
  track->onEnded = [&] {
    EXPECT_TRUE(lumora::webrtc::test::onQtThread());
    ++ended;
  };

  // Capture it inside a real connection so that the grabbing thread is running.
  Pair p;
  p.a->addTrack(track, {stream->id()});
  p.negotiate();
  ASSERT_TRUE(p.connected());
  spinFor(500ms);

  XUnmapWindow(window.display, window.window);  // minimised: grabs fail with BadMatch
  XSync(window.display, False);
  spinFor(600ms);
  // An unmapped window still exists and may come back, so failing grabs alone must not end the
  // track.
  EXPECT_EQ(ended, 0);
  window.destroy();
  ASSERT_TRUE(waitUntil([&] { return ended == 1; }, 5s));
  EXPECT_TRUE(track->ended());
  // Several more polls find the window missing; onEnded must still have fired only once.
  spinFor(300ms);
  EXPECT_EQ(ended, 1);
  // Xlib's default error handler exits the process, so a count above zero shows that errors did
  // occur and were caught.
  EXPECT_GT(absorbedXErrors(), 0u);  // we are alive although X reported errors
}

TEST(WebRtcNetns, CaptureSourcesListScreensAndNamedWindowsAndReportChanges) {
  X11CaptureBackend backend;
  // The backend lives on the stack, so the shared pointer gets a deleter that does nothing. The
  // backend is declared before the capturer and therefore outlives it.
  auto shared = std::shared_ptr<DisplayCaptureBackend>(&backend, [](DisplayCaptureBackend*) {});
  DesktopCapturer capturer(shared);
  const auto screens = capturer.getSources({CaptureSourceKind::Screen});
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0].id, "0");
  EXPECT_FALSE(screens[0].name.empty());
  const QImage thumb = QImage::fromData(screens[0].thumbnail, "PNG");
  EXPECT_EQ(thumb.width(), 320);

  std::vector<std::string> added, removed;
  capturer.onAdded = [&](const CaptureSource& s) { added.push_back(s.name); };
  capturer.onRemoved = [&](const CaptureSource& s) { removed.push_back(s.name); };
  // Lists the windows once before the new one opens, so that it is the only difference
  // updateSources() has to report.
  capturer.getSources({CaptureSourceKind::Window});
  auto window = std::make_unique<TestWindow>(10, 10, 300, 200, 0xffff00, "lumora test window");
  capturer.updateSources({CaptureSourceKind::Window});
  // Checked without waiting: the callbacks run inside updateSources().
  ASSERT_EQ(added, std::vector<std::string>{"lumora test window"});
  const auto windows = capturer.getSources({CaptureSourceKind::Window});
  auto it = std::find_if(windows.begin(), windows.end(),
                         [&](const CaptureSource& s) { return s.id == std::to_string(window->window); });
  ASSERT_NE(it, windows.end());
  EXPECT_EQ(it->kind, CaptureSourceKind::Window);
  EXPECT_FALSE(QImage::fromData(it->thumbnail, "PNG").isNull());
  window.reset();
  capturer.updateSources({CaptureSourceKind::Window});
  // The window is already gone from the server here, so the reported name has to come from what
  // was remembered about it.
  EXPECT_EQ(removed, std::vector<std::string>{"lumora test window"});
}

TEST(WebRtcNetns, SystemAudioWithoutASoundServerIsAClearError) {
  // ctest points PULSE_SERVER at nothing: there is no sound server here.
  X11CaptureBackend backend;
  DisplayMediaConstraints constraints;
  constraints.deviceId = "0";
  constraints.audio = true;
  const auto result = capture(backend, constraints);
  // Asking for audio that cannot be had fails the whole capture; it does not quietly fall back to
  // a stream with video only.
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error.find("System audio capture is unavailable"), std::string::npos) << result.error;
}

TEST(WebRtcNetns, SystemAudioTrackComesFirstAndIsSentAsOpus) {
  X11CaptureBackend::Options options;
  // Replaces the system audio source with a generated tone, so the test needs no sound server.
  options.audioSourceDescription = "audiotestsrc is-live=true";
  X11CaptureBackend backend(options);
  DisplayMediaConstraints constraints;
  constraints.deviceId = "0";
  constraints.audio = true;
  constraints.width = 320;
  constraints.height = 180;
  auto stream = *capture(backend, constraints).value;
  ASSERT_EQ(stream->getTracks().size(), 2u);
  EXPECT_EQ(stream->getTracks()[0]->kind(), "audio");
  EXPECT_EQ(stream->getTracks()[1]->kind(), "video");
  Pair p;
  std::vector<std::string> kinds;
  p.b->onTrack = [&](std::shared_ptr<RemoteTrack> t) { kinds.push_back(t->kind()); };
  std::vector<std::shared_ptr<RtpSender>> senders;
  // Senders are added in track order, so index 0 is the audio sender and index 1 the video sender
  // in the codec checks.
  for (const auto& t : stream->getTracks()) senders.push_back(p.a->addTrack(t, {stream->id()}));
  p.negotiate();
  ASSERT_TRUE(p.connected());
  ASSERT_TRUE(waitUntil([&] { return kinds.size() == 2; }, 15s));
  EXPECT_EQ(senders[0]->negotiatedCodec(), "OPUS");
  EXPECT_EQ(senders[1]->negotiatedCodec(), "H264");
}

TEST(WebRtcNetns, AnswerToALibwebrtcOfferCarriesTransportWideCc) {
  lumora::test::DisplayPeer peer;
  ASSERT_TRUE(peer.start()) << peer.errorString().toStdString();
  // Error is listed as a reply too, so a peer that cannot make an offer is noticed by the type
  // check below.
  const auto offer = peer.request({{"type", "makeOffer"}}, {"offer", "error"});
  ASSERT_TRUE(offer && offer->value("type", "") == "offer");
  const std::string sdp = offer->value("sdp", "");
  // A precondition: an answer may only accept extensions that were offered, so without this line
  // in the offer the check on the answer would prove nothing.
  ASSERT_NE(sdp.find("transport-wide-cc-extensions-01"), std::string::npos);

  PeerConnection pc(nlohmann::json{{"sdpSemantics", "unified-plan"}});
  ASSERT_TRUE(wait<Done>([&](auto cb) { pc.setRemoteDescription({sdp, "offer"}, cb); }).ok());
  auto answer = wait<SessionDescription>([&](auto cb) { pc.createAnswer(cb); });
  ASSERT_TRUE(answer.ok()) << answer.error;
  EXPECT_NE(answer.value->sdp.find("transport-wide-cc-extensions-01"), std::string::npos) << answer.value->sdp;
  // A separate check from the one above: the extension's name contains "transport-wide-cc" but not
  // "transport-cc", so this match must come from elsewhere, such as the RTCP feedback lines.
  EXPECT_NE(answer.value->sdp.find("transport-cc"), std::string::npos);
  EXPECT_EQ(peer.stop(), 0);
}
