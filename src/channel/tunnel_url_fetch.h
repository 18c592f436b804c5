#pragma once

// Asks the API gateway for the tunnel address of a display instance.

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>

#include <QSslConfiguration>
#include <QString>

#include <QCoro/QCoroTask>

namespace lumora::channel {

enum class FetchChannelTunnelUrlError { instanceNotFound, networkError, unknownError };
std::string_view toString(FetchChannelTunnelUrlError error);

class FetchChannelTunnelUrlException : public std::exception {
 public:
  explicit FetchChannelTunnelUrlException(FetchChannelTunnelUrlError error);
  FetchChannelTunnelUrlError error;
  const char* what() const noexcept override { return _what.c_str(); }

 private:
  std::string _what;
};

struct TunnelLookupSettings {
  // The gateway endpoint (its path ends in "/instances").
  QString apiGateway;
  // TLS settings of the request (e.g. an extra trusted CA). Certificates are
  // always verified.
  std::optional<QSslConfiguration> sslConfiguration;
  // A gateway that accepts the connection and never answers must not hold the
  // connect for ever: past this the lookup fails as a network error.
  std::chrono::milliseconds timeout = std::chrono::seconds(10);
};

// GET <apiGateway>?instanceIndex=<n>. Completes with the tunnel URL or throws
// FetchChannelTunnelUrlException.
QCoro::Task<QString> fetchChannelTunnelUrl(TunnelLookupSettings settings, std::int64_t instanceIndex);

}  // namespace lumora::channel
