#include "ui/select/desktop_sources.h"

#include "webrtc/internal/qt_thread.h"
#include "webrtc/portal/portal_capture.h"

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
  _backend = backend ? std::move(backend) : webrtc::defaultDisplayCaptureBackend();
  _capturer = std::make_unique<webrtc::DesktopCapturer>(_backend);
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

bool DesktopSources::asksTheDesktop() {
  if (!_capturer) _useBackend(nullptr);
  return std::dynamic_pointer_cast<webrtc::PortalCaptureBackend>(_backend) != nullptr;
}

std::string DesktopSources::choose(webrtc::CaptureSourceKind kind, webrtc::Callback<webrtc::CaptureSource> done) {
  if (!_capturer) _useBackend(nullptr);
  auto portal = std::dynamic_pointer_cast<webrtc::PortalCaptureBackend>(_backend);
  if (!portal) {
    webrtc::internal::completeLater(std::move(done), webrtc::Result<webrtc::CaptureSource>::failure("Nothing to ask"));
    return {};
  }
  return portal->choose(kind, std::move(done));
}

void DesktopSources::release(const std::string& sourceId) {
  if (auto portal = std::dynamic_pointer_cast<webrtc::PortalCaptureBackend>(_backend)) portal->release(sourceId);
}

}  // namespace lumora::ui
