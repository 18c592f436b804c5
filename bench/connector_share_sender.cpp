// The app's own screen sharing for the benchmark: a WebRTCConnector sharing screen
// "0" of $DISPLAY, exactly as a presentation does, to the display behind a signalling
// WebSocket that speaks the display-peer protocol (tests/peers/README.md).
//
//   lumora-connector-share-sender --signal ws://127.0.0.1:<Q>/
//
// Runs until the signalling socket closes or SIGTERM/SIGINT, then hangs up.
#include "channel/messages/channel_message.h"
#include "present/webrtc_connector.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QUrl>
#include <QWebSocket>
#include <QCoro/QCoroTask>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using namespace lumora;

namespace {

int signalPipe[2] = {-1, -1};

void onTerminate(int) {
  const char byte = 1;
  [[maybe_unused]] auto n = ::write(signalPipe[1], &byte, 1);
}

nlohmann::json toJson(const channel::PresentSignalMessage& m) {
  nlohmann::json out;
  if (!m.signalType) return out;
  switch (*m.signalType) {
    case channel::SignalMessageType::offer: out["type"] = "offer"; break;
    case channel::SignalMessageType::answer: out["type"] = "answer"; break;
    case channel::SignalMessageType::candidate: out["type"] = "candidate"; break;
  }
  if (m.sdp) out["sdp"] = *m.sdp;
  if (m.candidate) out["candidate"] = *m.candidate;
  if (m.sdpMid) out["sdpMid"] = *m.sdpMid;
  if (m.sdpMLineIndex) out["sdpMLineIndex"] = *m.sdpMLineIndex;
  return out;
}

std::optional<channel::PresentSignalMessage> fromJson(const nlohmann::json& m) {
  const std::string type = m.value("type", "");
  channel::PresentSignalMessage signal;
  if (type == "answer" || type == "offer") {
    signal.signalType = type == "answer" ? channel::SignalMessageType::answer : channel::SignalMessageType::offer;
    signal.sdp = m.value("sdp", "");
  } else if (type == "candidate") {
    signal.signalType = channel::SignalMessageType::candidate;
    signal.candidate = m.value("candidate", "");
    signal.sdpMid = m.value("sdpMid", "");
    signal.sdpMLineIndex = m.value("sdpMLineIndex", 0);
  } else {
    return std::nullopt;
  }
  return signal;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::string url;
  int bitrateKbps = 0;  // 0: the adaptor's own
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--signal") == 0) url = argv[i + 1];
    if (std::strcmp(argv[i], "--bitrate") == 0) bitrateKbps = std::atoi(argv[i + 1]);
  }
  if (url.empty()) {
    std::fprintf(stderr, "usage: lumora-connector-share-sender --signal ws://host:port/ [--bitrate kbps]\n");
    return 2;
  }
  auto engine = present::WebRTCConnector::defaultEngine();
  if (bitrateKbps > 0) {
    engine.createPeerConnection = [bitrateKbps](const nlohmann::json& configuration) {
      webrtc::PeerConnection::Options options;
      options.videoBitrateKbps = bitrateKbps;
      return std::make_unique<webrtc::PeerConnection>(configuration, options);
    };
  }

  QWebSocket ws;
  auto connector = std::make_unique<present::WebRTCConnector>(
      [&ws](const channel::PresentSignalMessage& m) {
        const auto json = toJson(m);
        if (!json.empty()) ws.sendTextMessage(QString::fromStdString(json.dump()));
      },
      false, engine);
  connector->makeToast = [](const std::string& text) { std::fprintf(stderr, "connector-share-sender: toast: %s\n", text.c_str()); };

  bool ending = false;
  auto end = [&]() -> QCoro::Task<> {
    if (ending) co_return;
    ending = true;
    co_await connector->hangUp();
    QCoreApplication::quit();
  };
  connector->onStreamEnded = [&] { end(); };

  // SIGTERM from the benchmark ends the share the way the app does: hang up first.
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
    std::signal(SIGTERM, onTerminate);
    std::signal(SIGINT, onTerminate);
  }
  QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, [&] { end(); });

  QObject::connect(&ws, &QWebSocket::connected, [&] {
    webrtc::CaptureSource screen;
    screen.id = "0";
    screen.name = "Entire screen";
    screen.kind = webrtc::CaptureSourceKind::Screen;
    connector->makeCall(screen, std::vector<channel::RtcIceServer>{});
  });
  QObject::connect(&ws, &QWebSocket::textMessageReceived, [&](const QString& text) {
    const auto json = nlohmann::json::parse(text.toStdString(), nullptr, false);
    if (json.is_discarded()) return;
    if (auto signal = fromJson(json)) connector->handleSignal(*signal);
  });
  QObject::connect(&ws, &QWebSocket::disconnected, [&] { end(); });
  ws.open(QUrl(QString::fromStdString(url)));
  const int status = QCoreApplication::exec();
  connector.reset();
  return status;
}
