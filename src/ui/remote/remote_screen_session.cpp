#include "ui/remote/remote_screen_session.h"

#include "core/channel_provider.h"

namespace lumora::ui {

// The lookup keeps a reference, so the channel must outlive this session.
ClientSession::ClientSession(core::ChannelProvider& channel)
    : _client([&channel] { return channel.remoteScreenClient(); }) {}

webrtc::VideoFrame ClientSession::picture() const {
  auto* c = client();
  if (!c || !c->renderer().hasFrame()) return {};
  return c->renderer().frame();
}

void ClientSession::attach(std::function<void()> onPicture, std::function<std::optional<QRectF>()> textureRect) {
  auto* c = client();
  // Nothing is stored for a later client, so the view has to attach again once there is one.
  if (!c) return;
  // Assigning replaces the previous callback, so repeated attaching does not stack up
  // notifications.
  c->renderer().onFrame = [onPicture](const webrtc::VideoFrame&) {
    if (onPicture) onPicture();
  };
  c->textureRect = std::move(textureRect);
}

void ClientSession::touchStart(const remote::PointerEvent& event) {
  if (auto* c = client()) c->onTouchStart(event);
}
void ClientSession::touchMove(const remote::PointerEvent& event) {
  if (auto* c = client()) c->onTouchMove(event);
}
void ClientSession::touchEnd(const remote::PointerEvent& event) {
  if (auto* c = client()) c->onTouchEnd(event);
}
void ClientSession::videoSizeChanged() {
  if (auto* c = client()) c->onVideoSizeChanged();
}
std::optional<remote::ReceiveStats> ClientSession::receiveStats() const {
  auto* c = client();
  return c ? c->receiveStats() : std::nullopt;
}

}  // namespace lumora::ui
