/*
 * Wraps one process-wide capturer and re-emits its callbacks as Qt signals. The capturer is built
 * on first use or by setBackend(), and replacing it drops the old one with its source list.
 */
#include "ui/select/desktop_sources.h"

namespace lumora::ui {

DesktopSources& DesktopSources::instance() {
  static DesktopSources* sources = new DesktopSources();  // lives to the end of the process
  return *sources;
}

// Registration lets the source type travel in queued signal connections.
DesktopSources::DesktopSources() { qRegisterMetaType<webrtc::CaptureSource>(); }

void DesktopSources::setBackend(std::shared_ptr<webrtc::DisplayCaptureBackend> backend) {
  instance()._useBackend(std::move(backend));
}

void DesktopSources::_useBackend(std::shared_ptr<webrtc::DisplayCaptureBackend> backend) {
  _capturer = backend ? std::make_unique<webrtc::DesktopCapturer>(std::move(backend))
                      : std::make_unique<webrtc::DesktopCapturer>();
  // Capturing this is sound because the singleton owns the capturer and is never destroyed. A new
  // capturer starts without callbacks, so all four are set on each replacement.
  _capturer->onAdded = [this](const webrtc::CaptureSource& s) { emit sourceAdded(s); };
  _capturer->onRemoved = [this](const webrtc::CaptureSource& s) { emit sourceRemoved(s); };
  _capturer->onNameChanged = [this](const webrtc::CaptureSource& s) { emit nameChanged(s); };
  _capturer->onThumbnailChanged = [this](const webrtc::CaptureSource& s) { emit thumbnailChanged(s); };
}

std::vector<webrtc::CaptureSource> DesktopSources::getSources(webrtc::CaptureSourceKind kind) {
  // The platform backend opens the X display: only when sources are first asked for.
  if (!_capturer) _useBackend(nullptr);
  return _capturer->getSources({kind});
}

void DesktopSources::updateSources(webrtc::CaptureSourceKind kind) {
  if (!_capturer) _useBackend(nullptr);
  _capturer->updateSources({kind});
}

}  // namespace lumora::ui
