#include "e2e/app_driver.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QSet>

#include <cstdlib>

#include "support/event_loop.h"

// Last: Xlib's macros (Bool, Status, None, ...) clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace lumora::test {

using namespace std::chrono_literals;

AppDriver::AppDriver() {
  // The socket lies in this driver's own temporary home, so drivers do not share a probe.
  _socketPath = QDir(_home.path()).filePath("probe.sock");
  _process.setProcessChannelMode(QProcess::MergedChannels);
  QObject::connect(&_process, &QProcess::readyRead, [this] { _output += _process.readAll(); });
}

AppDriver::~AppDriver() {
  if (_process.state() != QProcess::NotRunning) stop();
}

bool AppDriver::start() {
  QProcessEnvironment env = _home.environment();
  // The test itself runs on the offscreen platform; the program gets the X server.
  env.insert("QT_QPA_PLATFORM", "xcb");
  // An X11 session, also when the tests are started from a Wayland desktop.
  env.insert("XDG_SESSION_TYPE", "x11");
  env.remove("WAYLAND_DISPLAY");
  env.insert("LUMORA_AUTOMATION_SOCKET", _socketPath);
  _process.setProcessEnvironment(env);
  // Every line, debug ones too: the tests read the log for credentials that must not be there.
  _process.start(QStringLiteral(LUMORA_SENDER_PATH), {QStringLiteral("--verbose")});
  if (!_process.waitForStarted(10000)) {
    _error = "lumora-sender did not start: " + _process.errorString();
    return false;
  }
  const bool shown = waitUntil(
      [&] {
        QString ids;
        if (!_xdotool({"search", "--onlyvisible", "--name", "^Lumora Sender$"}, &ids)) return false;
        _windowId = ids.split('\n', Qt::SkipEmptyParts).value(0);
        return !_windowId.isEmpty();
      },
      20s);
  if (!shown) {
    _error = "no window named \"Lumora Sender\"; the program printed:\n" + log();
    return false;
  }
  if (!waitForVisible("PresentIdle", 20s)) {
    _error = "the probe does not answer or the connect screen is not shown; the program printed:\n" + log();
    return false;
  }
  // No window manager runs here: give the window the keyboard focus as one would.
  _xdotool({"windowfocus", "--sync", _windowId});
  return true;
}

QString AppDriver::log() {
  // What the program wrote may still sit in the pipe: QProcess only moves it into its
  // buffer from its event loop or a wait, and the test does not run one between probes.
  while (_process.state() == QProcess::Running && _process.waitForReadyRead(0)) {
  }
  // The readyRead handler may have emptied the buffer during the loop above. Both append to the
  // same bytes, and readAll() removes what it returns, so nothing is doubled.
  _output += _process.readAll();
  return QString::fromLocal8Bit(_output);
}

// Each question uses a new connection: one line with the path goes out and one line holding a JSON
// object comes back. A timeout or any other reply gives nothing.
std::optional<QJsonObject> AppDriver::_ask(const QString& path) {
  QLocalSocket socket;
  socket.connectToServer(_socketPath);
  if (!socket.waitForConnected(2000)) return std::nullopt;
  socket.write(path.toUtf8() + '\n');
  socket.flush();
  QByteArray line;
  // The answer can arrive in pieces, and the newline marks its end. The three seconds apply to
  // each wait, not to the whole answer.
  while (!line.endsWith('\n')) {
    if (!socket.waitForReadyRead(3000)) return std::nullopt;
    line += socket.readAll();
  }
  const QJsonDocument document = QJsonDocument::fromJson(line);
  if (!document.isObject()) return std::nullopt;
  return document.object();
}

std::vector<WidgetInfo> AppDriver::find(const QString& path) {
  std::vector<WidgetInfo> out;
  const auto answer = _ask(path);
  // No answer and no matching widget look the same to callers: an empty list. waitForGone()
  // therefore also ends when the probe is silent.
  if (!answer) return out;
  for (const QJsonValue& value : (*answer)["widgets"].toArray()) {
    const QJsonObject o = value.toObject();
    WidgetInfo info;
    info.name = o["name"].toString();
    info.className = o["class"].toString();
    info.rect = QRect(o["x"].toInt(), o["y"].toInt(), o["w"].toInt(), o["h"].toInt());
    info.visible = o["visible"].toBool();
    info.enabled = o["enabled"].toBool();
    // Text and checked stay unset when the probe leaves them out, which differs from an empty text
    // or an unchecked box.
    if (o.contains("text")) info.text = o["text"].toString();
    info.accessibleName = o["accessibleName"].toString();
    if (o.contains("checked")) info.checked = o["checked"].toBool();
    out.push_back(info);
  }
  return out;
}

std::optional<WidgetInfo> AppDriver::waitForVisible(const QString& path, std::chrono::milliseconds timeout) {
  std::optional<WidgetInfo> found;
  waitUntil(
      [&] {
        for (const WidgetInfo& widget : find(path)) {
          // A widget with an empty rectangle is passed over even if marked visible, since it has
          // no area to click.
          if (widget.visible && !widget.rect.isEmpty()) {
            found = widget;
            return true;
          }
        }
        spinFor(50ms);
        return false;
      },
      timeout);
  return found;
}

bool AppDriver::waitForGone(const QString& path, std::chrono::milliseconds timeout) {
  return waitUntil(
      [&] {
        for (const WidgetInfo& widget : find(path))
          if (widget.visible) {
            spinFor(50ms);
            return false;
          }
        return true;
      },
      timeout);
}

bool AppDriver::_xdotool(const QStringList& args, QString* out) {
  QProcess xdotool;
  xdotool.start(QStringLiteral("xdotool"), args);
  // The event loop keeps running meanwhile: the simulated display talks to the test.
  if (!waitUntil([&] { return xdotool.state() == QProcess::NotRunning; }, 10s)) {
    xdotool.kill();
    xdotool.waitForFinished();
    return false;
  }
  // The output is handed over even when the exit code then makes the result false.
  if (out) *out = QString::fromUtf8(xdotool.readAllStandardOutput());
  return xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
}

bool AppDriver::click(QPoint at) {
  // With --sync the first command returns once the pointer has moved, so the click cannot land at
  // the old position.
  return _xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())}) &&
         _xdotool({"click", "1"});
}

bool AppDriver::clickWidget(const QString& path, std::chrono::milliseconds timeout) {
  std::optional<WidgetInfo> target;
  waitUntil(
      [&] {
        // The zero timeout leaves the waiting to the outer loop, which looks again for a widget
        // that is shown but not yet enabled.
        target = waitForVisible(path, 0ms);
        if (target && target->enabled) return true;
        spinFor(50ms);
        return false;
      },
      timeout);
  // After a timeout the target may still hold a disabled widget, so the state is tested again
  // before clicking.
  return target && target->enabled && click(*target);
}

bool AppDriver::type(const QString& text) { return _xdotool({"type", "--delay", "40", text}); }

bool AppDriver::key(const QString& keys) { return _xdotool({"key", keys}); }

QImage AppDriver::screenshot(const QString& name) {
  QImage image;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return image;
  const Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, root, &attributes);
  if (XImage* x =
          XGetImage(display, root, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes, ZPixmap)) {
    // Only 32-bit pixels match the four bytes per pixel of Format_RGB32. With another depth the
    // image stays null and no file is written.
    if (x->bits_per_pixel == 32) {
      image = QImage(attributes.width, attributes.height, QImage::Format_RGB32);
      // Rows are copied one at a time because X may pad them: the source advances by
      // bytes_per_line, while width times four bytes are taken.
      for (int y = 0; y < attributes.height; ++y)
        memcpy(image.scanLine(y), x->data + qsizetype(y) * x->bytes_per_line, size_t(attributes.width) * 4);
    }
    XDestroyImage(x);
  }
  XCloseDisplay(display);
  if (!image.isNull()) {
    QDir().mkpath(QStringLiteral(LUMORA_E2E_SHOTS));
    image.save(QDir(QStringLiteral(LUMORA_E2E_SHOTS)).filePath(name + ".png"));
  }
  return image;
}

bool AppDriver::requestClose() {
  bool ok = false;
  const Window window = _windowId.toULong(&ok);
  // The id is empty until start() has found the window, and an empty string does not convert.
  if (!ok) return false;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With no event mask the message goes to the client that created the window. Success means that
  // it was sent, not that the program has closed; waitForExit() tells that.
  const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
  XFlush(display);
  XCloseDisplay(display);
  return sent;
}

std::optional<int> AppDriver::waitForExit(std::chrono::milliseconds timeout) {
  if (!waitUntil([&] { return _process.state() == QProcess::NotRunning; }, timeout)) return std::nullopt;
  // Collects the last output, so that log() is complete once the program has ended.
  log();
  return _process.exitStatus() == QProcess::NormalExit ? _process.exitCode() : -1;
}

// Gives -1 both for a crash and for a program that ignored SIGTERM for ten seconds and had to be
// killed. One that had already ended just reports its exit code.
int AppDriver::stop() {
  if (_process.state() == QProcess::NotRunning) return _process.exitCode();
  _process.terminate();
  if (!waitUntil([&] { return _process.state() == QProcess::NotRunning; }, 10s)) {
    _process.kill();
    _process.waitForFinished(5000);
    return -1;
  }
  log();
  return _process.exitStatus() == QProcess::NormalExit ? _process.exitCode() : -1;
}

namespace {

// Polls the X connection for one event of a type on a window (the Qt loop keeps turning).
bool waitForWindowEvent(Display* display, Window window, int type, XEvent* out, std::chrono::milliseconds timeout) {
  return waitUntil(
      [&] {
        // This call does not block, and it removes only the matching event. Others stay queued, so
        // a release that arrives while a press is awaited can still be fetched later.
        if (XCheckTypedWindowEvent(display, window, type, out)) return true;
        spinFor(20ms);
        return false;
      },
      timeout);
}

}  // namespace

// Defined here so that the header needs no Xlib include, whose macros would reach every user of
// the driver.
struct PointerWatch::X {
  Display* display = nullptr;
  Window window = 0;
};

PointerWatch::PointerWatch(QRect area) : _x(std::make_unique<X>()) {
  _x->display = XOpenDisplay(nullptr);
  if (!_x->display) return;
  XSetWindowAttributes attributes{};
  // Override-redirect keeps a window manager from moving or framing the window, so it covers
  // exactly the requested area.
  attributes.override_redirect = True;
  attributes.background_pixel = 0x336699;
  // The button masks bring the events waitFor() looks for, and StructureNotifyMask brings the
  // MapNotify awaited below.
  attributes.event_mask = ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
  _x->window = XCreateWindow(_x->display, DefaultRootWindow(_x->display), area.x(), area.y(), unsigned(area.width()),
                             unsigned(area.height()), 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
  XMapRaised(_x->display, _x->window);
  XFlush(_x->display);
  XEvent mapped;
  _mapped = waitForWindowEvent(_x->display, _x->window, MapNotify, &mapped, 5s);
}

PointerWatch::~PointerWatch() {
  if (!_x->display) return;
  XDestroyWindow(_x->display, _x->window);
  XCloseDisplay(_x->display);
}

std::optional<PointerWatch::Event> PointerWatch::waitFor(Kind kind, std::chrono::milliseconds timeout) {
  std::optional<Event> found;
  if (!_x->display) return found;
  XEvent event;
  // Each call takes one event from the queue, so repeated calls return successive presses or
  // releases. An event from before the call counts too.
  if (waitForWindowEvent(_x->display, _x->window, kind == press ? ButtonPress : ButtonRelease, &event, timeout))
    found = Event{kind, event.xbutton.button, event.xbutton.x_root, event.xbutton.y_root};
  return found;
}

struct TestWindow::X {
  Display* display = nullptr;
  Window window = 0;
};

TestWindow::TestWindow(const QString& name, QRect area, QColor colour) : _x(std::make_unique<X>()) {
  _x->display = XOpenDisplay(nullptr);
  if (!_x->display) return;
  XSetWindowAttributes attributes{};
  // Drops the alpha byte and leaves red, green and blue as the pixel value: opaque red 0xFFFF0000
  // becomes 0xFF0000.
  attributes.background_pixel = colour.rgb() & 0xFFFFFF;
  attributes.event_mask = StructureNotifyMask;
  _x->window = XCreateWindow(_x->display, DefaultRootWindow(_x->display), area.x(), area.y(), unsigned(area.width()),
                             unsigned(area.height()), 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWBackPixel | CWEventMask, &attributes);
  // The name is set twice: as the classic window name and as _NET_WM_NAME, which is defined as
  // UTF-8. The property length counts bytes, not characters.
  const QByteArray utf8 = name.toUtf8();
  XStoreName(_x->display, _x->window, utf8.constData());
  XChangeProperty(_x->display, _x->window, XInternAtom(_x->display, "_NET_WM_NAME", False),
                  XInternAtom(_x->display, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(utf8.constData()), int(utf8.size()));
  XMapRaised(_x->display, _x->window);
  XFlush(_x->display);
  XEvent mapped;
  _mapped = waitForWindowEvent(_x->display, _x->window, MapNotify, &mapped, 5s);
}

TestWindow::~TestWindow() {
  if (!_x->display) return;
  XDestroyWindow(_x->display, _x->window);
  XCloseDisplay(_x->display);
}

double shareOfColour(const QImage& image, const QRect& area, QColor colour, int tolerance) {
  // Parts of the area outside the image are cut off, and the share refers to what remains. An
  // empty remainder gives 0 and avoids dividing by zero.
  const QRect r = area & image.rect();
  if (r.isEmpty()) return 0;
  qint64 close = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // The three channel differences are added up: with a tolerance of 60, a pixel off by 20 in
      // each still counts, while 21, 20 and 20 does not.
      if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
              std::abs(c.blue() - colour.blue()) <=
          tolerance)
        ++close;
    }
  return double(close) / double(qint64(r.width()) * r.height());
}

int distinctColours(const QImage& image, const QRect& area) {
  const QRect r = area & image.rect();
  QSet<QRgb> colours;
  // Samples every second pixel in both directions and keeps the upper four bits of each channel,
  // so 0x123456 counts as 0x103050 and slight shading adds few colours. An area outside the image
  // gives 0.
  for (int y = r.top(); y <= r.bottom(); y += 2)
    for (int x = r.left(); x <= r.right(); x += 2) colours.insert(image.pixel(x, y) & 0xF0F0F0);
  return int(colours.size());
}

}  // namespace lumora::test
