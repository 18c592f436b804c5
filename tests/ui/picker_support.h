#pragma once

// The app-wide state holders for screen tests of the screen picker and the remote
// screen view, and a capture backend that lists made-up screens and windows.

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

#include "core/app_config.h"
#include "core/channel_provider.h"
#include "core/preferences.h"
#include "l10n/pref_language_provider.h"
#include "ui/demo_provider.h"
#include "ui/ui_context.h"
#include "webrtc/display_capture.h"

namespace lumora::ui::test {

// A PNG thumbnail: a plain picture of the given colour with a lighter band on top.
inline QByteArray thumbnailPng(QColor colour, QSize size = QSize(320, 180)) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  for (int y = 0; y < size.height() / 8; ++y)
    for (int x = 0; x < size.width(); ++x) image.setPixelColor(x, y, colour.lighter(150));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Lists what the test puts in it; capturing always fails, after recording what was asked.
class FakeCaptureBackend : public webrtc::DisplayCaptureBackend {
 public:
  std::vector<webrtc::CaptureSource> sources;
  std::vector<webrtc::DisplayMediaConstraints> asked;
  int screenLists = 0;
  int windowLists = 0;

  std::vector<webrtc::CaptureSource> listSources(const std::vector<webrtc::CaptureSourceKind>& kinds) override {
    std::vector<webrtc::CaptureSource> listed;
    for (auto kind : kinds) (kind == webrtc::CaptureSourceKind::Screen ? screenLists : windowLists)++;
    for (const auto& s : sources)
      if (std::find(kinds.begin(), kinds.end(), s.kind) != kinds.end()) listed.push_back(s);
    return listed;
  }

  void getDisplayMedia(const webrtc::DisplayMediaConstraints& constraints,
                       webrtc::Callback<std::shared_ptr<webrtc::MediaStream>> done) override {
    asked.push_back(constraints);
    QTimer::singleShot(
        0, [done] { done(webrtc::Result<std::shared_ptr<webrtc::MediaStream>>::failure("no capture in this test")); });
  }

  webrtc::CaptureSource* find(const std::string& id) {
    for (auto& s : sources)
      if (s.id == id) return &s;
    return nullptr;
  }
};

inline webrtc::CaptureSource screenSource(std::string id, std::string name, QColor colour) {
  return {std::move(id), std::move(name), webrtc::CaptureSourceKind::Screen, thumbnailPng(colour)};
}
inline webrtc::CaptureSource windowSource(std::string id, std::string name, QColor colour) {
  return {std::move(id), std::move(name), webrtc::CaptureSourceKind::Window, thumbnailPng(colour, {300, 220})};
}

// The state holders as MyApp makes them, with a controller whose capture is the fake.
struct Holders {
  explicit Holders(std::shared_ptr<FakeCaptureBackend> capture = std::make_shared<FakeCaptureBackend>())
      : capture(capture),
        preferences(core::Preferences::openFile(dir.filePath("prefs.conf"))),
        config(core::ProductionConfig{"https://gw.test/instances"}, "1.0.0-test", QUrl("https://help.test/")),
        language(*preferences, "en_US"),
        channel("https://gw.test/instances", dependencies(capture)),
        context(config, language, channel, demo) {}

  static core::ChannelProvider::Dependencies dependencies(std::shared_ptr<FakeCaptureBackend> capture) {
    core::ChannelProvider::Dependencies d;
    d.webrtcEngine.capture = capture;
    d.webrtcEngine.createPeerConnection = [](const nlohmann::json& configuration) {
      return std::make_unique<webrtc::PeerConnection>(configuration);
    };
    return d;
  }

  std::shared_ptr<FakeCaptureBackend> capture;
  QTemporaryDir dir;
  std::unique_ptr<core::Preferences> preferences;
  core::AppConfig config;
  l10n::PrefLanguageProvider language;
  core::ChannelProvider channel;
  DemoProvider demo;
  UiContext context;
};

}  // namespace lumora::ui::test
