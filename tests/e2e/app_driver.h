#pragma once

#include <QColor>
#include <QImage>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "support/temp_home.h"

namespace lumora::test {

// One widget of the running program as its automation probe reports it.
struct WidgetInfo {
  QString name;
  QString className;
  QRect rect;  // on the screen
  bool visible = false;
  bool enabled = false;
  std::optional<QString> text;
  QString accessibleName;
  std::optional<bool> checked;

  QPoint center() const { return rect.center(); }
};

// The real lumora-sender, started as a new user in a home of its own on the X server of
// $DISPLAY, and driven as a person does: xdotool moves the pointer, clicks and types,
// and the X server delivers it to the program. The program's automation probe only says
// where its widgets are (and what they show), so that the clicks land on them.
class AppDriver {
 public:
  AppDriver();
  ~AppDriver();
  AppDriver(const AppDriver&) = delete;
  AppDriver& operator=(const AppDriver&) = delete;

  // Starts the program and waits for its window and its probe; false with errorString().
  bool start();
  const QString& errorString() const { return _error; }
  bool running() const { return _process.state() == QProcess::Running; }
  qint64 processId() const { return _process.processId(); }
  // Everything the program printed so far (stdout and stderr).
  QString log();
  const test::TempHome& home() const { return _home; }
  QString windowId() const { return _windowId; }

  // Widgets matching a path of object names ("displayCodeField/edit").
  std::vector<WidgetInfo> find(const QString& path);
  // The first shown widget of the path, waiting for one.
  std::optional<WidgetInfo> waitForVisible(const QString& path,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits until no widget of the path is shown.
  bool waitForGone(const QString& path, std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // Input through the X server.
  bool click(QPoint at);
  bool click(const WidgetInfo& widget) { return click(widget.center()); }
  // Waits for the widget to be shown and enabled, then clicks its centre.
  bool clickWidget(const QString& path, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  bool type(const QString& text);
  bool key(const QString& keys);

  // The whole X screen, also written as <name>.png into the shots folder.
  QImage screenshot(const QString& name);

  // Asks the window to close as a window manager does when its close button is pressed
  // (a WM_DELETE_WINDOW message); false when the message could not be sent.
  bool requestClose();
  // Waits for the program to end on its own: its exit code (-1 for a crash), nothing when
  // it still runs.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout);

  // Closes the program as the window system does (SIGTERM); its exit code.
  int stop();

 private:
  std::optional<QJsonObject> _ask(const QString& path);
  bool _xdotool(const QStringList& args, QString* out = nullptr);

  test::TempHome _home;
  QProcess _process;
  QByteArray _output;
  QString _socketPath;
  QString _windowId;
  QString _error;
};

// A window of the test's own on the X screen that records the pointer buttons pressed
// and released over it: where injected touches land.
class PointerWatch {
 public:
  enum Kind { press, release };
  struct Event {
    Kind kind;
    unsigned button;
    int x, y;  // on the screen
  };
  explicit PointerWatch(QRect area);
  ~PointerWatch();
  PointerWatch(const PointerWatch&) = delete;
  PointerWatch& operator=(const PointerWatch&) = delete;
  bool ready() const { return _mapped; }
  // The next button event of this kind over the window.
  std::optional<Event> waitFor(Kind kind, std::chrono::milliseconds timeout);

 private:
  struct X;
  std::unique_ptr<X> _x;
  bool _mapped = false;
};

// A plain top-level window of the test's own, named and filled with one colour: a
// window the program offers in its "Window" tab.
class TestWindow {
 public:
  TestWindow(const QString& name, QRect area, QColor colour);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;
  bool ready() const { return _mapped; }

 private:
  struct X;
  std::unique_ptr<X> _x;
  bool _mapped = false;
};

// The fraction of pixels inside `area` whose colour is close to `colour`.
double shareOfColour(const QImage& image, const QRect& area, QColor colour, int tolerance = 60);
// How many distinct colours (quantised) the area holds: a blank area has one.
int distinctColours(const QImage& image, const QRect& area);

}  // namespace lumora::test
