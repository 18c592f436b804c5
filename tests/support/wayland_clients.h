#pragma once

// Helpers a test inside scripts/wayland-session.sh runs beside the code under test,
// each a child process: a Wayland client that reports the touches it receives
// (touch_client.py), and an answer to the desktop portal's next dialog
// (portal_dialog.py). Their output is read while the Qt event loop runs (waitUntil).

#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>

#include <chrono>
#include <string>
#include <vector>

namespace lumora::test {

class TouchClient {
 public:
  struct Touch {
    std::string kind;  // begin, update, end, cancel
    int id = 0;        // one touch from begin to end; numbered from 1 as they begin
    double x = 0;      // surface coordinates: the monitor's pixels, its logical ones when scaled
    double y = 0;
  };

  // Starts it, fullscreen on the monitor with that connector (e.g. "Meta-1"), or on the
  // one the compositor picks.
  explicit TouchClient(const QString& monitor = {});
  ~TouchClient();  // kills it

  // Runs the event loop until the client is fullscreen and drawn.
  bool waitReady(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  QSize size() const { return _size; }  // in surface coordinates
  QString monitor() const { return _monitor; }  // the connector it is fullscreen on
  int scale() const { return _scale; }           // GDK's whole scale factor of its surface

  // Runs the event loop until at least `count` touches are reported.
  bool waitForTouches(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(3));
  // The touches reported so far, oldest first; they are forgotten.
  std::vector<Touch> take();

  // Its error output, for a failure message.
  QString errors() const { return _errors; }

 private:
  void read();

  QProcess _process;
  QByteArray _partial;
  QSize _size;
  QString _monitor;
  int _scale = 0;
  std::vector<Touch> _touches;
  QString _errors;
};

class PortalDialog {
 public:
  // Starts portal_dialog.py with these arguments, e.g. {"share",
  // "--allow-remote-interaction"}: it waits for the dialog in the background.
  explicit PortalDialog(const QStringList& arguments);
  // Stops it if it is still running; it cancels a dialog it had found.
  ~PortalDialog();

  // Runs the event loop until it has exited.
  bool waitFinished(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  bool succeeded() const;
  // What it printed so far (output and errors as they came).
  QString output();

 private:
  QProcess _process;
  QString _output;
};

}  // namespace lumora::test
