#pragma once

// What the remote screen view draws and where its pointer input goes. In the app
// this is the session controller's remote screen client with its renderer; tests
// and screenshot scenes put their own behind the view.

#include <QRectF>

#include <functional>
#include <optional>

#include "remote/remote_screen_client.h"
#include "webrtc/video_frame.h"

namespace lumora::core {
class ChannelProvider;
}

namespace lumora::ui {

class RemoteScreenSession {
 public:
  virtual ~RemoteScreenSession() = default;

  // The latest picture, as decoded; null while there is none.
  virtual webrtc::VideoFrame picture() const = 0;
  // Called by the view whenever it may be looking at a new session (on creation and
  // on each notification of the controller): onPicture is to run for each new
  // picture, textureRect tells where the picture is drawn.
  virtual void attach(std::function<void()> onPicture, std::function<std::optional<QRectF>()> textureRect) = 0;

  virtual void touchStart(const remote::PointerEvent& event) = 0;
  virtual void touchMove(const remote::PointerEvent& event) = 0;
  virtual void touchEnd(const remote::PointerEvent& event) = 0;
  virtual void videoSizeChanged() = 0;
  // How the picture arrives (the connection line on hover); none where nothing is known.
  virtual std::optional<remote::ReceiveStats> receiveStats() const { return std::nullopt; }
};

// A remote screen client looked up anew at every use: the controller replaces its
// client per request, and a removed client replaces its renderer.
class ClientSession : public RemoteScreenSession {
 public:
  using Lookup = std::function<remote::RemoteScreenClient*()>;
  explicit ClientSession(Lookup client) : _client(std::move(client)) {}
  // The controller's current client.
  explicit ClientSession(core::ChannelProvider& channel);

  webrtc::VideoFrame picture() const override;
  void attach(std::function<void()> onPicture, std::function<std::optional<QRectF>()> textureRect) override;
  void touchStart(const remote::PointerEvent& event) override;
  void touchMove(const remote::PointerEvent& event) override;
  void touchEnd(const remote::PointerEvent& event) override;
  void videoSizeChanged() override;
  std::optional<remote::ReceiveStats> receiveStats() const override;

 protected:
  remote::RemoteScreenClient* client() const { return _client ? _client() : nullptr; }

 private:
  Lookup _client;
};

}  // namespace lumora::ui
