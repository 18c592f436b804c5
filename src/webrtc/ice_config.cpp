// ICE servers from the W3C configuration map, and the agent's own settings.

#include "webrtc/internal/peer_connection_impl.h"

#include <QDebug>

namespace lumora::webrtc {

std::string iceServerUri(const std::string& url, const IceServer& server) {
  // turn:host:port?transport=udp -> turn://user:pass@host:port?transport=udp
  const size_t colon = url.find(':');
  if (colon == std::string::npos) return {};
  std::string scheme = url.substr(0, colon);
  std::string rest = url.substr(colon + 1);
  while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
  std::string userInfo;
  if (server.username || server.credential) {
    GCharPtr user(g_uri_escape_string(server.username.value_or("").c_str(), nullptr, FALSE));
    GCharPtr pass(g_uri_escape_string(server.credential.value_or("").c_str(), nullptr, FALSE));
    userInfo = std::string(user.get()) + ":" + pass.get() + "@";
  }
  return scheme + "://" + userInfo + rest;
}

void PeerConnection::Impl::configureIce(const nlohmann::json& configuration) {
  GObject* ice = nullptr;
  g_object_get(webrtc.get(), "ice-agent", &ice, nullptr);
  GObjectRef<GObject> iceRef(ice);
  if (ice && g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) {
    GObject* agent = nullptr;
    g_object_get(ice, "agent", &agent, nullptr);
    GObjectRef<GObject> agentRef(agent);
    // No router port mappings: UPnP discovery delays gathering and opens ports.
    if (agent && g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp"))
      g_object_set(agent, "upnp", FALSE, nullptr);
    // Keepalives that must be answered: with the default unanswered ones a path that stops
    // carrying anything never counts as failed, and the user is never told.
    if (agent && g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "keepalive-conncheck"))
      g_object_set(agent, "keepalive-conncheck", TRUE, nullptr);
  }
  if (!configuration.contains("iceServers") || !configuration["iceServers"].is_array()) return;
  bool stunSet = false;
  for (const auto& entry : configuration["iceServers"]) {
    IceServer server;
    if (entry.contains("urls")) {
      if (entry["urls"].is_array()) {
        for (const auto& u : entry["urls"])
          if (u.is_string()) server.urls.push_back(u.get<std::string>());
      } else if (entry["urls"].is_string()) {
        server.urls.push_back(entry["urls"].get<std::string>());
      }
    }
    if (entry.contains("username") && entry["username"].is_string())
      server.username = entry["username"].get<std::string>();
    if (entry.contains("credential") && entry["credential"].is_string())
      server.credential = entry["credential"].get<std::string>();
    for (const auto& url : server.urls) {
      if (url.rfind("stun:", 0) == 0 || url.rfind("stuns:", 0) == 0) {
        if (stunSet) continue;  // webrtcbin takes one STUN server
        const std::string uri = iceServerUri(url, IceServer{});
        g_object_set(webrtc.get(), "stun-server", uri.c_str(), nullptr);
        stunSet = true;
      } else if (url.rfind("turn:", 0) == 0 || url.rfind("turns:", 0) == 0) {
        const std::string uri = iceServerUri(url, server);
        gboolean added = FALSE;
        g_signal_emit_by_name(webrtc.get(), "add-turn-server", uri.c_str(), &added);
        // The URI holds the TURN credential: never log it.
        if (!added) qWarning().noquote() << "TURN server refused by the engine:" << QString::fromStdString(url);
      }
    }
  }
}

}  // namespace lumora::webrtc
