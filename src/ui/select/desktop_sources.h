#pragma once

// The desktop-capture facility as the screen-selection dialog sees it: one capturer
// for the whole process whose change reports go out as Qt signals, so that the
// dialog and every thumbnail tile can each listen to them.

#include <QObject>

#include <memory>
#include <vector>

#include "webrtc/display_capture.h"

namespace lumora::ui {

class DesktopSources : public QObject {
  Q_OBJECT
 public:
  static DesktopSources& instance();

  // Replaces the capture backend (tests list their own sources); nullptr returns to
  // the platform's backend. What was known about the sources is forgotten.
  static void setBackend(std::shared_ptr<webrtc::DisplayCaptureBackend> backend);

  // The current sources of one kind, with thumbnails; later updates report against this list.
  std::vector<webrtc::CaptureSource> getSources(webrtc::CaptureSourceKind kind);
  // Looks again and reports the differences through the signals below.
  void updateSources(webrtc::CaptureSourceKind kind);

  // On a Wayland desktop nothing can be listed: the desktop's own dialog is the list,
  // opened by choose. The chosen source is then listed (with a live thumbnail) until
  // it is shared or released.
  bool asksTheDesktop();
  // Returns the id the chosen source will have.
  std::string choose(webrtc::CaptureSourceKind kind, webrtc::Callback<webrtc::CaptureSource> done);
  void release(const std::string& sourceId);

 signals:
  void sourceAdded(const lumora::webrtc::CaptureSource& source);
  void sourceRemoved(const lumora::webrtc::CaptureSource& source);
  void nameChanged(const lumora::webrtc::CaptureSource& source);
  void thumbnailChanged(const lumora::webrtc::CaptureSource& source);

 private:
  DesktopSources();
  void _useBackend(std::shared_ptr<webrtc::DisplayCaptureBackend> backend);

  std::shared_ptr<webrtc::DisplayCaptureBackend> _backend;
  std::unique_ptr<webrtc::DesktopCapturer> _capturer;
};

}  // namespace lumora::ui
