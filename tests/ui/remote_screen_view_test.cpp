#include <gtest/gtest.h>

#include <QApplication>
#include <QBackingStore>
#include <QPainter>
#include <QLabel>
#include <QPointingDevice>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "l10n/catalogue.h"
#include "picker_support.h"
#include "support/event_loop.h"
#include "ui/present/connection_health.h"
#include "ui/remote/picture_painter.h"
#include "ui/remote/remote_screen_demo.h"
#include "ui/remote/remote_screen_session.h"
#include "ui/remote/remote_screen_tool.h"
#include "ui/remote/remote_screen_widget.h"
#include "ui/widgets/icons.h"

namespace lumora::ui {
namespace {

using namespace std::chrono_literals;
using core::ViewState;
using lumora::test::spinFor;
using lumora::test::waitUntil;

// The fill is needed because a QImage built from a size starts with uninitialised pixels.
QImage solid(QSize size, QColor colour) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

// A decoder's picture as I420 (BT.601, limited range): its left half one colour, the right another.
webrtc::VideoFrame halves(QSize size, std::array<std::uint8_t, 3> leftYuv, std::array<std::uint8_t, 3> rightYuv) {
  // Chroma has half the resolution both ways, so the size should be even; a width divisible by
  // four also puts the chroma border exactly under the luma one. For 1920 x 480, cw is 960 and ch
  // 240: chroma changes at column 480, which covers luma column 960, the same as w / 2.
  const int w = size.width(), h = size.height(), cw = w / 2, ch = h / 2;
  // One allocation holds Y, then U, then V without padding. For 1920 x 480 that is 921600 + 2 *
  // 230400 = 1382400 bytes.
  auto memory = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(w * h + 2 * cw * ch));
  std::uint8_t* y = memory->data();
  std::uint8_t* u = y + w * h;
  std::uint8_t* v = u + cw * ch;
  for (int row = 0; row < h; ++row)
    for (int x = 0; x < w; ++x) y[row * w + x] = (x < w / 2 ? leftYuv : rightYuv)[0];
  for (int row = 0; row < ch; ++row)
    for (int x = 0; x < cw; ++x) {
      u[row * cw + x] = (x < cw / 2 ? leftYuv : rightYuv)[1];
      v[row * cw + x] = (x < cw / 2 ? leftYuv : rightYuv)[2];
    }
  using Plane = webrtc::VideoFrame::Plane;
  // The planes are raw pointers into the buffer, so the shared pointer goes along with them: the
  // local one ends with this function. The strides equal the plane widths because the rows are
  // packed.
  return webrtc::VideoFrame(webrtc::VideoFrame::Format::i420, size, {Plane{y, w}, Plane{u, cw}, Plane{v, cw}}, memory);
}

// Eight-bit limited-range YUV seldom lands exactly on a pure RGB colour. Y 81, U 90, V 240 gives a
// red channel of about 1.164 * 65 + 1.596 * 112 = 254.4 instead of 255, so each channel may be off
// by two.
bool near(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 && std::abs(a.blue() - b.blue()) <= 2;
}

// Stands in for the remote screen client: pictures set by the test, input recorded.
class RecordingSession : public RemoteScreenSession {
 public:
  struct Touch {
    char kind;  // 's'tart, 'm'ove, 'e'nd
    QPointF position;
    int id;
  };

  webrtc::VideoFrame picture() const override { return frame.isNull() ? webrtc::VideoFrame::fromImage(image) : frame; }
  void attach(std::function<void()> picture, std::function<std::optional<QRectF>()> rect) override {
    onPicture = std::move(picture);
    textureRect = std::move(rect);
  }
  void touchStart(const remote::PointerEvent& e) override { touches.push_back({'s', e.position, e.pointerId}); }
  void touchMove(const remote::PointerEvent& e) override { touches.push_back({'m', e.position, e.pointerId}); }
  void touchEnd(const remote::PointerEvent& e) override { touches.push_back({'e', e.position, e.pointerId}); }
  void videoSizeChanged() override { ++sizeChanges; }
  std::optional<remote::ReceiveStats> receiveStats() const override { return stats; }

  // The picture is stored before the callback runs, because the callback's receiver may call
  // picture() at once. Before attach there is no callback and the picture is just kept. A null
  // image takes the picture away again.
  void show(QImage next) {
    image = std::move(next);
    if (onPicture) onPicture();
  }
  void show(webrtc::VideoFrame next) {
    frame = std::move(next);
    if (onPicture) onPicture();
  }

  QImage image;
  webrtc::VideoFrame frame;  // shown instead of `image` when set
  std::function<void()> onPicture;
  std::function<std::optional<QRectF>()> textureRect;
  std::vector<Touch> touches;
  int sizeChanges = 0;
  std::optional<remote::ReceiveStats> stats;
};

// A real remote screen client (with no display behind it) whose renderer is replaced
// by the test's picture: what the client reads of the view's geometry is its own.
class PictureClientSession : public ClientSession {
 public:
  // The base class gets a getter that returns the caller's client. The client is captured by
  // reference and not owned, so it has to exist whenever the getter is called.
  PictureClientSession(remote::RemoteScreenClient& client, QImage image)
      : ClientSession([&client] { return &client; }), image(std::move(image)) {}
  webrtc::VideoFrame picture() const override { return webrtc::VideoFrame::fromImage(image); }
  QImage image;
};

class RemoteScreenView : public ::testing::Test {
 protected:
  // The window must be active before a test starts: keyboard focus, which the exit button's key
  // test relies on, is given to widgets of the active window. ASSERT ends the set-up early if
  // activation fails, and the test body is then not run.
  void SetUp() override {
    window.resize(1280, 720);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }

  // The view as the home frame shows it: over the whole window.
  RemoteScreenWidget* makeView(QRect geometry = {}) {
    // The window is the parent and owns the view, so a test may delete it early or leave it to the
    // window. A default QRect is null and stands for the whole window; the short spin lets the
    // events caused by showing run before the caller looks at positions.
    auto* view = new RemoteScreenWidget(holders.context, &window);
    view->setGeometry(geometry.isNull() ? window.rect() : geometry);
    view->show();
    spinFor(20ms);
    return view;
  }

  static QLabel* waitText(RemoteScreenWidget* view) { return view->findChild<QLabel*>("RemoteScreenWait"); }

  // Declared before the window so that it is destroyed after it: views still parented to the
  // window go first, while the context they were given still exists.
  test::Holders holders;
  QWidget window;
};

TEST_F(RemoteScreenView, WithoutAPictureOnlyTheWaitTextAndTheExitShow) {
  // No client at all, then a client whose renderer has had no picture.
  remote::RemoteScreenClient client(nullptr);
  // The null entry stands for a view that never gets setSession at all; the second has a real
  // client behind it. Both must look the same to the user.
  std::vector<std::shared_ptr<RemoteScreenSession>> sessions = {
      nullptr, std::make_shared<ClientSession>([&client] { return &client; })};
  for (const auto& session : sessions) {
    SCOPED_TRACE(session ? "client without picture" : "no client");
    auto* view = makeView();
    if (session) view->setSession(session);
    ASSERT_NE(waitText(view), nullptr);
    EXPECT_TRUE(waitText(view)->isVisible());
    EXPECT_EQ(waitText(view)->text(), "Sharing is in processing, please wait.");
    EXPECT_EQ(waitText(view)->font().pixelSize(), 14);
    EXPECT_TRUE(view->tool()->isVisible());
    EXPECT_FALSE(view->pictureRect().has_value());
    delete view;
  }
}

TEST_F(RemoteScreenView, ExitToolStartsAtTheTopRightForAnyWidth) {
  // The second width shows that the place is derived from the view and not fixed: 1280 - 48 - 25
  // gives x = 1207, and 1700 - 48 - 25 gives x = 1627.
  for (int width : {1280, 1700}) {
    SCOPED_TRACE(width);
    window.resize(width, 720);
    auto* view = makeView();
    auto* tool = view->tool();
    EXPECT_EQ(tool->size(), QSize(48, 48));
    EXPECT_EQ(tool->pos(), QPoint(width - 48 - 25, 25));
    EXPECT_EQ(tool->toolPosition(), tool->pos());
    delete view;
  }
}

TEST_F(RemoteScreenView, ExitToolIsDraggedAndStaysUntilTheWindowIsResized) {
  auto* view = makeView();
  auto* tool = view->tool();
  const QPoint home = tool->pos();
  // Set so that an accidental click would show: leaving by the button turns this state to idle,
  // which the check after each drop would catch.
  holders.channel.setViewState(ViewState::remoteScreen);

  struct Drop {
    const char* name;
    QPoint by;  // how far the pointer moves
  };
  // The drops follow one another on the same button. From (1207, 25) the first leads to (807,
  // 325), and the second starts there and leads to (1247, -15), above the view and with its right
  // edge at 1294, past the width of 1280.
  for (const Drop& drop : {Drop{"inside", QPoint(-400, 300)}, Drop{"partly outside", QPoint(440, -340)}}) {
    SCOPED_TRACE(drop.name);
    const QPoint start = tool->pos();
    const QPoint grab(10, 14);
    // Points are relative to the button, which stays in its place while the copy moves. That is
    // why the full offset can be added to the grab point again for the last move and the release,
    // without subtracting the half already covered.
    QTest::mousePress(tool, Qt::LeftButton, {}, grab);
    QTest::mouseMove(tool, grab + drop.by / 2);
    ASSERT_TRUE(tool->isDragging());
    auto* copy = view->findChild<FocusIconButton*>("RemoteScreenToolDragCopy");
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->isVisible());
    EXPECT_TRUE(tool->isEmpty()) << "the button's place is empty while its copy moves";
    // The copy keeps the grabbed point under the pointer, so it has moved by the pointer's travel
    // and not to the pointer's position. In the first drop, half way is (1207 - 200, 25 + 150) =
    // (1007, 175).
    EXPECT_EQ(copy->pos(), start + drop.by / 2);
    QTest::mouseMove(tool, grab + drop.by);
    EXPECT_EQ(copy->pos(), start + drop.by);
    QTest::mouseRelease(tool, Qt::LeftButton, {}, grab + drop.by);
    spinFor(20ms);
    EXPECT_FALSE(tool->isDragging());
    EXPECT_FALSE(tool->isEmpty());
    EXPECT_EQ(tool->pos(), start + drop.by);
    EXPECT_EQ(tool->toolPosition(), start + drop.by);
    EXPECT_EQ(holders.channel.viewState(), ViewState::remoteScreen) << "a drag is no click";
  }
  EXPECT_LT(tool->y(), 0) << "the last drop left the button partly outside";
  EXPECT_GT(tool->geometry().right(), view->width());

  // The home frame gives the view the window's new size.
  window.resize(1400, 760);
  // There is no home frame in this test, so the view's size is set by hand. The resize drops the
  // dragged place and puts the button back at the top right, now at x = 1400 - 48 - 25 = 1327.
  view->setGeometry(QRect(0, 0, 1400, 760));
  EXPECT_EQ(tool->pos(), QPoint(1400 - tool->width() - 25, 25));
  EXPECT_NE(tool->pos(), home);
}

TEST_F(RemoteScreenView, ExitToolLeavesTheRemoteScreenByClickOrKey) {
  struct Case {
    const char* name;
    std::function<void(RemoteScreenTool*)> use;
  };
  const std::vector<Case> cases = {
      {"click", [](RemoteScreenTool* tool) { QTest::mouseClick(tool, Qt::LeftButton); }},
      {"Enter released",
       [](RemoteScreenTool* tool) {
         // Focus comes first because the key must reach a focused button, and the larger size
         // confirms that it got the focus.
         tool->setFocus(Qt::TabFocusReason);
         EXPECT_EQ(tool->size(), QSize(56, 56)) << "focused, the button grows";
         QTest::keyClick(tool, Qt::Key_Return);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew for each case, since the case before it has left the channel idle and the wait
    // below would succeed without any input.
    holders.channel.setViewState(ViewState::remoteScreen);
    auto* view = makeView();
    // Tried before the real action, while the state can still show that nothing happened.
    QTest::keyClick(view->tool(), Qt::Key_Space);
    EXPECT_EQ(holders.channel.viewState(), ViewState::remoteScreen) << "other keys do nothing";
    c.use(view->tool());
    EXPECT_TRUE(waitUntil([&] { return holders.channel.viewState() == ViewState::idle; }));
    delete view;
  }
}

TEST_F(RemoteScreenView, PictureIsFittedAndCentred) {
  struct Case {
    const char* name;
    QSize picture;
    QRectF expected;  // in the 1280 x 720 view
  };
  // The smaller of the two scales wins and the rest is split evenly. Wide: min(1280 / 2000, 720 /
  // 500) = 0.64 gives 1280 x 320 with (720 - 320) / 2 = 200 above. Tall: min(2.56, 0.72) = 0.72
  // gives 360 x 720 with (1280 - 360) / 2 = 460 at the left. The last fills the view and has no
  // margins, so neither black check runs for it.
  const std::vector<Case> cases = {
      {"wide", {2000, 500}, QRectF(0, 200, 1280, 320)},
      {"tall", {500, 1000}, QRectF(460, 0, 360, 720)},
      {"same aspect", {1920, 1080}, QRectF(0, 0, 1280, 720)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = std::make_shared<RecordingSession>();
    auto* view = makeView(QRect(0, 0, 1280, 720));
    view->setSession(session);
    session->show(solid(c.picture, Qt::green));
    ASSERT_TRUE(view->pictureRect().has_value());
    EXPECT_EQ(*view->pictureRect(), c.expected);
    EXPECT_FALSE(waitText(view)->isVisible());
    // The session must be told the same rectangle that the view draws in, or touches would be
    // mapped to the wrong place on the remote screen.
    ASSERT_TRUE(session->textureRect);
    EXPECT_EQ(session->textureRect(), std::optional<QRectF>(c.expected));

    const QImage shot = view->grab().toImage();
    // Two pixels inwards, so that smoothing along the picture's edge can't affect the exact colour
    // comparison.
    const QRect inside = c.expected.toRect().adjusted(2, 2, -2, -2);
    EXPECT_EQ(shot.pixelColor(inside.topLeft()), QColor(Qt::green));
    EXPECT_EQ(shot.pixelColor(inside.bottomRight()), QColor(Qt::green));
    if (c.expected.top() > 0) {
      EXPECT_EQ(shot.pixelColor(640, int(c.expected.top()) - 3), QColor(Qt::black));
    }
    if (c.expected.left() > 0) {
      EXPECT_EQ(shot.pixelColor(int(c.expected.left()) - 3, 360), QColor(Qt::black));
    }
    delete view;
  }
}

TEST_F(RemoteScreenView, DecodedYuvPicturesAreDrawnInTheirColoursAndPlaces) {
  // As the decoder hands them over; each new picture replaces the last, even at the same size.
  auto session = std::make_shared<RecordingSession>();
  auto* view = makeView(QRect(0, 0, 1280, 720));
  view->setSession(session);
  const std::array<std::uint8_t, 3> red{81, 90, 240}, blue{41, 240, 110}, white{235, 128, 128};
  struct Case {
    const char* name;
    std::array<std::uint8_t, 3> left, right;
    QColor leftRgb, rightRgb;
  };
  // Both cases run on one view and have the same picture size. The second therefore fails if the
  // view redraws only on a size change or keeps pixels converted from the first.
  for (const Case& c :
       {Case{"red | blue", red, blue, Qt::red, Qt::blue}, Case{"white | red", white, red, Qt::white, Qt::red}}) {
    SCOPED_TRACE(c.name);
    session->show(halves({1920, 480}, c.left, c.right));
    // 1920 x 480 is scaled by 2 / 3 to 1280 x 320, so rows 200 to 519 hold the picture and the
    // colours meet at x = 640. The sample points stay four or more pixels away from that border
    // and from the top and bottom edges, where scaling may blend colours.
    ASSERT_EQ(view->pictureRect(), std::optional<QRectF>(QRectF(0, 200, 1280, 320)));
    const QImage shot = view->grab().toImage();
    for (const QPoint p : {QPoint(4, 204), QPoint(636, 515), QPoint(320, 360)})
      EXPECT_TRUE(near(shot.pixelColor(p), c.leftRgb)) << p.x() << "," << p.y();
    for (const QPoint p : {QPoint(644, 204), QPoint(1275, 515), QPoint(960, 360)})
      EXPECT_TRUE(near(shot.pixelColor(p), c.rightRgb)) << p.x() << "," << p.y();
    // Margins are not converted from YUV, so they are compared exactly, without the tolerance.
    for (const QPoint p : {QPoint(640, 196), QPoint(10, 3), QPoint(640, 524), QPoint(1270, 716)})
      EXPECT_EQ(shot.pixelColor(p), QColor(Qt::black)) << p.x() << "," << p.y();
  }
  delete view;
}

// Pictures are converted straight into the window's backing store: a repaint of part of
// the view must leave the rest of it alone (other widgets may have drawn there).
TEST_F(RemoteScreenView, RepaintOfPartOfTheViewWritesOnlyThatPart) {
  auto session = std::make_shared<RecordingSession>();
  auto* view = makeView(QRect(30, 40, 1200, 600));
  view->setSession(session);
  const std::array<std::uint8_t, 3> red{81, 90, 240};
  session->show(halves({1920, 1080}, red, red));
  // repaint() draws at once, unlike update(), so the picture is in the backing store before the
  // test writes over it.
  view->repaint();
  // The cast below is valid only for a raster backing store, so the device type is checked first.
  ASSERT_EQ(window.backingStore()->paintDevice()->devType(), QInternal::Image);
  auto* store = static_cast<QImage*>(window.backingStore()->paintDevice());
  const QPoint origin(30, 40);  // the view in the window
  {
    // What another widget over the picture would have drawn.
    QPainter other(store);
    other.fillRect(QRect(origin + QPoint(50, 50), QSize(150, 150)), Qt::green);
  }
  // Columns and rows 100 to 149 of the view are repainted, inside the green square that covers 50
  // to 199. Points at 100 and 149 must be red again, while 99 and 150, one pixel outside, must
  // still be green. The picture itself covers x from about 67 to 1133, so these points all lie on
  // it.
  view->repaint(QRect(100, 100, 50, 50));
  for (const QPoint p : {QPoint(100, 100), QPoint(149, 149), QPoint(125, 125)})
    EXPECT_TRUE(near(store->pixelColor(origin + p), Qt::red)) << p.x() << "," << p.y();
  for (const QPoint p : {QPoint(99, 125), QPoint(150, 125), QPoint(125, 99), QPoint(125, 150)})
    EXPECT_EQ(store->pixelColor(origin + p), QColor(Qt::green)) << p.x() << "," << p.y();
  EXPECT_TRUE(near(store->pixelColor(origin + QPoint(600, 300)), Qt::red));
  delete view;
}

// Straight into the target where the painter allows it, through a converted image where
// it does not (here: a clip of the painter's own): the same pixels either way.
TEST_F(RemoteScreenView, PicturePainterDrawsTheSameWithOrWithoutAnImageBetween) {
  // Odd sizes make the chroma planes round up: (97 + 1) / 2 = 49 and (61 + 1) / 2 = 31. The buffer
  // is 5917 + 2 * 1519 = 8955 bytes, and a plane size rounded down would read shifted chroma.
  const int w = 97, h = 61;
  auto memory = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(w * h + 2 * 49 * 31));
  // The values wrap at 256 and differ between neighbours and between rows, so a picture shifted by
  // a pixel or a row would not compare equal. In luma, the next column adds 37 and the next row
  // 3600 mod 256 = 16.
  for (std::size_t i = 0; i < memory->size(); ++i) (*memory)[i] = static_cast<std::uint8_t>(i * 37 + i / 97 * 11);
  using Plane = webrtc::VideoFrame::Plane;
  const std::uint8_t* y = memory->data();
  const webrtc::VideoFrame frame(webrtc::VideoFrame::Format::i420, {w, h},
                                 {Plane{y, w}, Plane{y + w * h, 49}, Plane{y + w * h + 49 * 31, 49}}, memory);
  // The picture's left edge is at 7 + 10.5 = 17.5, half way through a pixel at ratio 1 but exactly
  // on pixel 35 at ratio 2, so both kinds of edge are compared.
  for (const qreal dpr : {1.0, 2.0}) {
    SCOPED_TRACE(dpr);
    QImage results[2];
    for (const bool clipped : {false, true}) {
      QImage canvas(QSize(160, 120) * dpr, QImage::Format_ARGB32_Premultiplied);
      canvas.setDevicePixelRatio(dpr);
      canvas.fill(Qt::gray);
      QPainter painter(&canvas);
      painter.translate(7, 5);
      // Moved by the translation, the clip reaches from (-43, -45) to (357, 355) and covers the
      // whole canvas. It cuts nothing off, so its presence alone must not alter a pixel.
      if (clipped) painter.setClipRect(QRect(-50, -50, 400, 400));
      PicturePainter().paint(painter, QRect(0, 0, 140, 100), QRectF(10.5, 4, 120, 90), frame);
      // Drawing has to be finished before the canvas is copied and compared.
      painter.end();
      results[clipped ? 1 : 0] = canvas;
    }
    EXPECT_EQ(results[0], results[1]);
    // pixelColor takes device pixels, hence the factor. After the translation the painted area
    // starts at (7, 5): (2, 2) lies before it and keeps the grey, while (8, 60) is inside it but
    // left of the picture at 17.5.
    EXPECT_EQ(results[0].pixelColor(QPoint(2, 2) * dpr), QColor(Qt::gray)) << "outside the area";
    EXPECT_EQ(results[0].pixelColor(QPoint(8, 60) * dpr), QColor(Qt::black)) << "a margin";
  }
}

TEST_F(RemoteScreenView, NewPicturesAreDrawnAndSizeChangesReported) {
  auto session = std::make_shared<RecordingSession>();
  auto* view = makeView();
  view->setSession(session);
  // Attaching a session without a picture reports nothing. The counts that follow are read
  // straight after each call, so the report has to be made during show() or resize() and not later
  // from the event loop.
  EXPECT_EQ(session->sizeChanges, 0);
  session->show(solid({1920, 1080}, Qt::red));
  EXPECT_EQ(session->sizeChanges, 1) << "the first picture";
  session->show(solid({1920, 1080}, Qt::blue));
  EXPECT_EQ(session->sizeChanges, 1) << "same size, nothing to report";
  // The size didn't change, so this is what shows that the new content is drawn all the same.
  ASSERT_TRUE(waitUntil([&] { return view->grab().toImage().pixelColor(640, 360) == QColor(Qt::blue); }));
  session->show(solid({1024, 768}, Qt::blue));
  EXPECT_EQ(session->sizeChanges, 2) << "a new aspect";
  view->resize(1000, 700);
  EXPECT_EQ(session->sizeChanges, 3) << "a new window size";
}

TEST_F(RemoteScreenView, MouseDragOnThePictureIsOneTouchInWindowCoordinates) {
  auto session = std::make_shared<RecordingSession>();
  // Placed off the window's corner, so that window coordinates differ from the view's.
  auto* view = makeView(QRect(30, 40, 1200, 600));
  view->setSession(session);
  session->show(solid({1920, 1080}, Qt::gray));

  // Sent with no button down, so there is no contact for the move to belong to.
  QTest::mouseMove(view, QPoint(300, 300));  // hover
  QWheelEvent wheel(QPointF(300, 300), view->mapToGlobal(QPointF(300, 300)), {}, QPoint(0, 120), Qt::NoButton, {},
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(view, &wheel);
  EXPECT_TRUE(session->touches.empty()) << "hover and wheel are not touches";

  QTest::mousePress(view, Qt::LeftButton, {}, QPoint(100, 200));
  QTest::mouseMove(view, QPoint(150, 220));
  // The picture is scaled to about 1067 x 600 and ends near x = 1133, so this point is in the
  // right margin. A contact that began on the picture is still followed there, and its end is
  // reported at the same place.
  QTest::mouseMove(view, QPoint(1190, 590));
  QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(1190, 590));
  QTest::mouseMove(view, QPoint(400, 400));  // button up again
  const QPointF offset(30, 40);
  // Each position is the view's point plus the view's place in the window: (100, 200) becomes
  // (130, 240). The move after the release must add no fifth entry.
  const std::vector<RecordingSession::Touch> expected = {
      {'s', QPointF(100, 200) + offset, RemoteScreenWidget::mousePointerId},
      {'m', QPointF(150, 220) + offset, RemoteScreenWidget::mousePointerId},
      {'m', QPointF(1190, 590) + offset, RemoteScreenWidget::mousePointerId},
      {'e', QPointF(1190, 590) + offset, RemoteScreenWidget::mousePointerId},
  };
  // An ASSERT, because the loop indexes both lists by the expected length.
  ASSERT_EQ(session->touches.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(session->touches[i].kind, expected[i].kind);
    EXPECT_EQ(session->touches[i].position, expected[i].position);
    EXPECT_EQ(session->touches[i].id, expected[i].id);
  }

  // Input on the exit button belongs to the button.
  session->touches.clear();
  QTest::mouseClick(view->tool(), Qt::LeftButton);
  EXPECT_TRUE(session->touches.empty());
}

TEST_F(RemoteScreenView, TouchContactsKeepTheirOwnIds) {
  auto session = std::make_shared<RecordingSession>();
  auto* view = makeView();
  view->setSession(session);
  session->show(solid({1920, 1080}, Qt::gray));
  QPointingDevice* device = QTest::createTouchDevice();
  // Each statement sends one touch event with all its points when the temporary sequence is
  // destroyed at the end of the statement.
  QTest::touchEvent(view, device).press(3, QPoint(100, 100)).press(7, QPoint(500, 300));
  QTest::touchEvent(view, device).move(3, QPoint(120, 110)).stationary(7);
  QTest::touchEvent(view, device).release(3, QPoint(120, 110)).move(7, QPoint(520, 320));
  QTest::touchEvent(view, device).release(7, QPoint(520, 320));
  std::vector<std::pair<char, int>> seen;
  for (const auto& t : session->touches) seen.emplace_back(t.kind, t.id);
  // A stationary point produces no call, so 7 has no move from the second event. In the third
  // event the points are handled in order, which puts the end of 3 before the move of 7.
  const std::vector<std::pair<char, int>> expected = {{'s', 3}, {'s', 7}, {'m', 3}, {'e', 3}, {'m', 7}, {'e', 7}};
  EXPECT_EQ(seen, expected);
  ASSERT_EQ(session->touches.size(), expected.size());
  // This view covers the whole window, so its coordinates are the window's and no offset is added.
  EXPECT_EQ(session->touches[2].position, QPointF(120, 110));
}

// Input over the exit button is the button's, whatever the finger or mouse button:
// a tap leaves, a drag moves it, and nothing of either reaches the display.
TEST_F(RemoteScreenView, TheExitButtonKeepsEveryTouchAndClickForItself) {
  QPointingDevice* device = QTest::createTouchDevice();
  struct Case {
    const char* name;
    std::function<void(RemoteScreenTool*)> use;
    ViewState view;
    bool moved;
  };
  const std::vector<Case> cases = {
      {"a tap leaves",
       [&](RemoteScreenTool* tool) {
         const QPoint at = tool->rect().center();
         QTest::touchEvent(tool, device).press(4, at);
         QTest::touchEvent(tool, device).release(4, at);
       },
       ViewState::idle, false},
      {"a finger drags it aside",
       [&](RemoteScreenTool* tool) {
         // As with the mouse, the points are relative to a button that stays put during the drag.
         // The last one is (-200, 150) from the press, so the button goes from (1207, 25) to
         // (1007, 175).
         const QPoint at = tool->rect().center();
         QTest::touchEvent(tool, device).press(5, at);
         QTest::touchEvent(tool, device).move(5, at + QPoint(-60, 40));
         QTest::touchEvent(tool, device).move(5, at + QPoint(-200, 150));
         QTest::touchEvent(tool, device).release(5, at + QPoint(-200, 150));
       },
       ViewState::remoteScreen, true},
      {"a right click",
       [](RemoteScreenTool* tool) { QTest::mouseClick(tool, Qt::RightButton, {}, tool->rect().center()); },
       ViewState::remoteScreen, false},
      {"a middle click",
       [](RemoteScreenTool* tool) { QTest::mouseClick(tool, Qt::MiddleButton, {}, tool->rect().center()); },
       ViewState::remoteScreen, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    holders.channel.setViewState(ViewState::remoteScreen);
    auto session = std::make_shared<RecordingSession>();
    auto* view = makeView();
    view->setSession(session);
    session->show(solid({1920, 1080}, Qt::gray));
    // The place before the action is the baseline for the checks below, so it is read only once
    // the button has been placed.
    ASSERT_TRUE(waitUntil([&] { return view->tool()->toolPosition() != QPoint(0, 0); }));
    const QPoint before = view->tool()->toolPosition();
    c.use(view->tool());
    // The checks below expect something not to happen, so events still in the queue get time to
    // arrive first. Qt offers an unaccepted press to the parent widget, which is how input on the
    // button could reach the view.
    spinFor(50ms);
    EXPECT_TRUE(session->touches.empty()) << session->touches.size() << " touches reached the display";
    EXPECT_EQ(holders.channel.viewState(), c.view);
    if (c.moved)
      EXPECT_EQ(view->tool()->toolPosition(), before + QPoint(-200, 150));
    else
      EXPECT_EQ(view->tool()->toolPosition(), before);
    delete view;
  }
}

// While the waiting text shows there is no picture to place input on: nothing is sent.
// A contact that began on a picture still ends if the picture goes meanwhile.
TEST_F(RemoteScreenView, NothingIsSentBeforeThereIsAPicture) {
  auto session = std::make_shared<RecordingSession>();
  auto* view = makeView();
  view->setSession(session);
  QPointingDevice* device = QTest::createTouchDevice();
  // A press without a picture starts no contact, so its moves and its release are dropped too and
  // the session gets no end without a start.
  QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(300, 300));
  QTest::mousePress(view, Qt::LeftButton, {}, QPoint(100, 100));
  QTest::mouseMove(view, QPoint(200, 200));
  QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(200, 200));
  QTest::touchEvent(view, device).press(2, QPoint(400, 300));
  QTest::touchEvent(view, device).move(2, QPoint(420, 310));
  QTest::touchEvent(view, device).release(2, QPoint(420, 310));
  EXPECT_TRUE(session->touches.empty()) << session->touches.size() << " touches sent without a picture";

  session->show(solid({1920, 1080}, Qt::gray));
  QTest::mousePress(view, Qt::LeftButton, {}, QPoint(100, 100));
  QTest::touchEvent(view, device).press(3, QPoint(400, 300));
  // The null image takes the picture away while a mouse and a touch contact are down. Their ends
  // must still be sent, or the other side would go on holding both.
  session->show(QImage());  // the session ended under the fingers
  QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(100, 100));
  QTest::touchEvent(view, device).release(3, QPoint(400, 300));
  std::vector<std::pair<char, int>> seen;
  for (const auto& t : session->touches) seen.emplace_back(t.kind, t.id);
  const std::vector<std::pair<char, int>> expected = {
      {'s', RemoteScreenWidget::mousePointerId}, {'s', 3}, {'e', RemoteScreenWidget::mousePointerId}, {'e', 3}};
  EXPECT_EQ(seen, expected);
}

TEST_F(RemoteScreenView, ClientReadsWherePictureIsDrawn) {
  remote::RemoteScreenClient client(nullptr);
  auto session = std::make_shared<PictureClientSession>(client, solid({2000, 500}, Qt::gray));
  auto* view = makeView(QRect(0, 0, 1280, 720));
  view->setSession(session);

  // No show() is needed: this session has its picture from the start. The click reaches the real
  // client, which then takes over the geometry: 2000 x 500 at scale 0.64 is 1280 x 320, at (0,
  // 200).
  QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(640, 360));
  EXPECT_EQ(client.textureSize(), QSizeF(1280, 320));
  EXPECT_EQ(client.textureOffset(), QPointF(0, 200));

  // After a new size, the next touch reads the geometry again.
  view->resize(1000, 720);
  QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(500, 360));
  EXPECT_EQ(client.textureSize(), QSizeF(1000, 250));
  EXPECT_EQ(client.textureOffset(), QPointF(0, 235));
}

// Full screen: F11 or a double click on the picture, Escape back; the picture keeps its
// shape and a touch still lands where it is on the picture; leaving the remote screen
// leaves full screen.
TEST_F(RemoteScreenView, FullScreenByKeyOrDoubleClickKeepsTouchesExact) {
  remote::RemoteScreenClient client(nullptr);
  auto session = std::make_shared<PictureClientSession>(client, solid({1920, 1080}, Qt::gray));
  auto* layout = new QVBoxLayout(&window);  // the view follows the window, as in the home frame
  layout->setContentsMargins(0, 0, 0, 0);
  auto* view = new RemoteScreenWidget(holders.context, &window);
  layout->addWidget(view);
  view->setSession(session);
  view->setFocus();
  spinFor(50ms);
  const auto fullScreen = [&](bool expected) { return waitUntil([&] { return window.isFullScreen() == expected; }, 3s); };

  QTest::keyClick(view, Qt::Key_F11);
  ASSERT_TRUE(fullScreen(true)) << "F11 does not make the window full screen";
  QTest::keyClick(view, Qt::Key_Escape);
  ASSERT_TRUE(fullScreen(false)) << "Escape does not leave full screen";
  QTest::keyClick(view, Qt::Key_Escape);
  spinFor(50ms);
  EXPECT_FALSE(window.isFullScreen()) << "Escape outside full screen made it full screen";
  QTest::mouseDClick(view, Qt::LeftButton, {}, QPoint(view->width() / 2, view->height() / 2));
  ASSERT_TRUE(fullScreen(true)) << "a double click on the picture does not make the window full screen";
  QTest::keyClick(view, Qt::Key_F11);
  ASSERT_TRUE(fullScreen(false)) << "F11 does not leave full screen";

  // At the screen's size (which a window manager gives a full-screen window; the test's X
  // server has none) the picture keeps its shape and a touch lands where it is on it.
  const QSize normal = window.size();
  window.setGeometry(window.screen()->geometry());
  ASSERT_TRUE(waitUntil([&] { return view->size() == window.screen()->geometry().size(); }, 3s));
  ASSERT_NE(view->size(), normal) << "the screen is the window's size: nothing is measured";
  const QRectF picture = *view->pictureRect();
  EXPECT_NEAR(picture.width() / picture.height(), 16.0 / 9.0, 0.01) << "the picture lost its shape";
  QTest::mouseClick(view, Qt::LeftButton, {},
                    (picture.topLeft() + QPointF(picture.width() / 4, picture.height() / 4)).toPoint());
  EXPECT_EQ(client.textureSize(), picture.size());
  EXPECT_EQ(client.textureOffset(), picture.topLeft());

  QTest::keyClick(view, Qt::Key_F11);
  ASSERT_TRUE(fullScreen(true));
  delete view;
  EXPECT_TRUE(fullScreen(false)) << "full screen outlives the remote screen";
}

// The button beside the exit tool does what F11 does, says which way it goes, and stays
// beside the tool wherever the user drags that; the picture's touches stay exact.
TEST_F(RemoteScreenView, TheFullScreenButtonBesideTheExitToolTogglesFullScreen) {
  remote::RemoteScreenClient client(nullptr);
  auto session = std::make_shared<PictureClientSession>(client, solid({1920, 1080}, Qt::gray));
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* view = new RemoteScreenWidget(holders.context, &window);
  layout->addWidget(view);
  view->setSession(session);
  holders.channel.setViewState(ViewState::remoteScreen);
  spinFor(50ms);
  auto* tool = view->tool();
  auto* button = view->fullScreenButton();
  ASSERT_NE(button, nullptr);
  const auto besideTool = [&] {
    return button->geometry().right() + 1 + RemoteScreenWidget::cornerGap == tool->x() && button->y() == tool->y();
  };
  EXPECT_TRUE(button->isVisible());
  EXPECT_TRUE(besideTool()) << "button at " << button->x() << "," << button->y() << ", tool at " << tool->x();
  EXPECT_EQ(button->glyph(), icons::fullscreen);
  EXPECT_EQ(button->accessibleName(), "Full screen");
  EXPECT_EQ(button->toolTip(), "Full screen (F11)");

  const auto fullScreen = [&](bool expected) { return waitUntil([&] { return window.isFullScreen() == expected; }, 3s); };
  // At the screen's size, which a window manager gives a full-screen window (the test's X
  // server has none; a new geometry would end full screen, so it comes first).
  window.setGeometry(window.screen()->geometry());
  ASSERT_TRUE(waitUntil([&] { return view->size() == window.screen()->geometry().size(); }, 3s));
  EXPECT_TRUE(besideTool()) << "the button did not follow the tool to the new corner";
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(fullScreen(true)) << "the button does not make the window full screen";
  EXPECT_EQ(button->glyph(), icons::fullscreenExit);
  EXPECT_EQ(button->accessibleName(), "Leave full screen");
  EXPECT_EQ(button->toolTip(), "Leave full screen (Esc)");
  EXPECT_EQ(holders.channel.viewState(), ViewState::remoteScreen) << "the click left the remote screen";
  EXPECT_TRUE(client.textureSize().isEmpty()) << "the click went through to the picture as a touch";

  // In full screen a touch lands where it is on the picture.
  const QRectF picture = *view->pictureRect();
  EXPECT_NEAR(picture.width() / picture.height(), 16.0 / 9.0, 0.01);
  QTest::mouseClick(view, Qt::LeftButton, {}, picture.center().toPoint());
  EXPECT_EQ(client.textureSize(), picture.size());
  EXPECT_EQ(client.textureOffset(), picture.topLeft());
  ASSERT_TRUE(window.isFullScreen());

  // A key on the focused button works as a click does.
  button->setFocus(Qt::TabFocusReason);
  QTest::keyClick(button, Qt::Key_Return);
  ASSERT_TRUE(fullScreen(false)) << "Enter on the button does not leave full screen";
  EXPECT_EQ(button->glyph(), icons::fullscreen);
  // The window manager's own full-screen key: the button follows the window's state.
  window.setWindowState(window.windowState() | Qt::WindowFullScreen);
  EXPECT_TRUE(waitUntil([&] { return button->glyph() == icons::fullscreenExit; }, 3s));
  window.setWindowState(window.windowState() & ~Qt::WindowFullScreen);
  EXPECT_TRUE(waitUntil([&] { return button->glyph() == icons::fullscreen; }, 3s));

  const QPoint grab(10, 14);
  QTest::mousePress(tool, Qt::LeftButton, {}, grab);
  QTest::mouseMove(tool, grab + QPoint(-300, 200));
  QTest::mouseMove(tool, grab + QPoint(-600, 400));
  QTest::mouseRelease(tool, Qt::LeftButton, {}, grab + QPoint(-600, 400));
  spinFor(20ms);
  EXPECT_TRUE(besideTool()) << "the button stayed behind when the tool was dragged";

  l10n::S::load(l10n::LocaleId{"de", {}, {}});
  emit holders.context.localeApplied();
  EXPECT_EQ(button->accessibleName(), "Vollbild");
  l10n::S::load(l10n::LocaleId{"en", {}, {}});
  emit holders.context.localeApplied();
  delete view;
}

// Hovering over the exit tool's corner shows how the picture arrives, read again every
// second, under the corner or above it where there is no room below; nothing before the
// first figures; gone when the pointer leaves.
TEST_F(RemoteScreenView, HoveringOverTheExitCornerShowsTheConnectionLine) {
  auto session = std::make_shared<RecordingSession>();
  session->image = solid({1920, 1080}, Qt::darkGreen);
  auto* view = makeView();
  view->setSession(session);
  spinFor(50ms);
  auto* tool = view->tool();
  auto* box = view->healthBox();
  ASSERT_NE(box, nullptr);
  const auto hover = [&](QWidget* over) {
    QTest::mouseMove(view, view->rect().center());
    spinFor(20ms);
    QTest::mouseMove(over, over->rect().center());
    spinFor(50ms);
  };
  EXPECT_FALSE(box->isVisible());
  hover(tool);
  EXPECT_FALSE(box->isVisible()) << "a line without figures";

  remote::ReceiveStats weak;
  weak.receivedBps = 2'300'000;
  weak.lossFraction = 0.02;
  weak.jitterMs = 6;
  weak.framesPerSecond = 29;
  session->stats = weak;
  hover(tool);
  ASSERT_TRUE(box->isVisible()) << "hovering over the exit tool shows no line";
  EXPECT_EQ(view->healthLabel()->text(), "Connection weak · 2.3 Mb/s · 29 fps\nMove closer to the access point.");
  EXPECT_EQ(view->healthLabel()->level(), present::HealthLevel::weak);
  const QRect corner = tool->geometry().united(view->fullScreenButton()->geometry());
  EXPECT_GT(box->y(), corner.bottom());
  EXPECT_EQ(box->geometry().right(), corner.right());
  EXPECT_TRUE(view->rect().contains(box->geometry()));

  remote::ReceiveStats good = weak;
  good.lossFraction = 0;
  good.receivedBps = 2'400'000;
  good.framesPerSecond = 30;
  session->stats = good;
  EXPECT_TRUE(waitUntil([&] { return view->healthLabel()->text() == "Connection good · 2.4 Mb/s · 30 fps"; }, 3s))
      << view->healthLabel()->text().toStdString();

  hover(view->fullScreenButton());
  EXPECT_TRUE(box->isVisible()) << "the full-screen button is part of the corner";
  QTest::mouseMove(view, view->rect().center());
  EXPECT_TRUE(waitUntil([&] { return !box->isVisible(); }, 2s)) << "the line stays after the pointer left";
  EXPECT_TRUE(session->touches.empty()) << "the pointer's moves are no touches";

  // Dropped at the bottom, the corner has its line above it.
  const QPoint grab(10, 14);
  const QPoint by(-200, view->height() - tool->height() - 2 * RemoteScreenTool::edgeMargin);
  QTest::mousePress(tool, Qt::LeftButton, {}, grab);
  QTest::mouseMove(tool, grab + by / 2);
  QTest::mouseMove(tool, grab + by);
  QTest::mouseRelease(tool, Qt::LeftButton, {}, grab + by);
  spinFor(20ms);
  session->touches.clear();
  hover(tool);
  ASSERT_TRUE(box->isVisible());
  EXPECT_LT(box->geometry().bottom(), tool->y());
  EXPECT_TRUE(view->rect().contains(box->geometry()));
}

TEST_F(RemoteScreenView, DemoShowsThePictureAndItsExitLeavesDemoMode) {
  // Demo mode is switched on first, so that the two checks at the end see a real change.
  holders.demo.demoActive = true;
  holders.demo.setViewState(DemoViewState::remoteScreen);
  auto* demo = new RemoteScreenDemo(holders.context, &window);
  demo->setGeometry(window.rect());
  demo->show();
  spinFor(20ms);
  EXPECT_EQ(demo->tool()->pos(), QPoint(1280 - 48 - 25, 25));
  // The demo's exit changes the demo state during the click itself, so it is checked without
  // waiting, unlike the exit from a real remote screen.
  QTest::mouseClick(demo->tool(), Qt::LeftButton);
  EXPECT_FALSE(holders.demo.demoActive);
  EXPECT_EQ(holders.demo.demoView(), DemoViewState::off);
}

}  // namespace
}  // namespace lumora::ui
