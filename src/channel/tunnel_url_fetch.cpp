/*
 * Looks up a tunnel URL with one HTTP GET in a coroutine and turns each failure it detects into a
 * FetchChannelTunnelUrlException. The checks run from the outside in: whether HTTP answered at
 * all, the status, the transfer of the body, then the JSON and its field. Each stage relies on the
 * ones before it, so their order matters.
 */
#include "channel/tunnel_url_fetch.h"

#include <memory>

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <QCoro/QCoroNetworkReply>
#include <nlohmann/json.hpp>

namespace lumora::channel {

std::string_view toString(FetchChannelTunnelUrlError error) {
  switch (error) {
    case FetchChannelTunnelUrlError::instanceNotFound: return "instanceNotFound";
    case FetchChannelTunnelUrlError::networkError: return "networkError";
    case FetchChannelTunnelUrlError::unknownError: return "unknownError";
  }
  return {};
}

// The text is stored because what() hands out a pointer into it; an example is
// "FetchChannelTunnelUrlError.networkError".
FetchChannelTunnelUrlException::FetchChannelTunnelUrlException(FetchChannelTunnelUrlError value)
    : error(value), _what("FetchChannelTunnelUrlError." + std::string(toString(value))) {}

namespace {

// Failures to reach the gateway or to speak HTTP with it.
bool isTransportError(QNetworkReply::NetworkError error) {
  switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:  // the transfer time-out ran out
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProtocolFailure: return true;
    // Errors that Qt derives from an HTTP status land here, so callers report them as
    // unknownError.
    default: return false;
  }
}

[[noreturn]] void failWith(FetchChannelTunnelUrlError error) { throw FetchChannelTunnelUrlException(error); }

}  // namespace

// The parameters are taken by value so that the coroutine owns them while it is suspended;
// references could dangle by then.
QCoro::Task<QString> fetchChannelTunnelUrl(TunnelLookupSettings settings, std::int64_t instanceIndex) {
  // One manager per lookup: a cached connection would ignore a changed TLS setup.
  auto manager = std::make_unique<QNetworkAccessManager>();
  // The query is appended as plain text, so apiGateway must not carry one already; index 3 adds
  // "?instanceIndex=3".
  QNetworkRequest request(
      QUrl(settings.apiGateway + QStringLiteral("?instanceIndex=") + QString::number(instanceIndex)));
  if (settings.sslConfiguration) request.setSslConfiguration(*settings.sslConfiguration);
  // When this runs out, Qt aborts the reply with OperationCanceledError, which isTransportError
  // maps to networkError.
  request.setTransferTimeout(static_cast<int>(settings.timeout.count()));
  // Declared after the manager so that it is released first; the manager owns its replies and
  // would otherwise have deleted this one before the deleter ran.
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(manager->get(request),
                                                                 [](QNetworkReply* r) { r->deleteLater(); });
  // Resumes once the reply has finished, whether it succeeded or not; failures are read from the
  // reply below.
  co_await reply.get();

  const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!statusAttribute.isValid()) {
    // No HTTP answer at all.
    qWarning().noquote() << "Tunnel lookup failed:" << reply->errorString();
    failWith(isTransportError(reply->error()) ? FetchChannelTunnelUrlError::networkError
                                              : FetchChannelTunnelUrlError::unknownError);
  }
  const int status = statusAttribute.toInt();
  // Tested before error(), because Qt also reports a 404 as a network error, which would end up as
  // unknownError.
  if (status == 404) failWith(FetchChannelTunnelUrlError::instanceNotFound);
  if (status != 200) failWith(FetchChannelTunnelUrlError::unknownError);
  // A 200 status arrives with the headers, so the transfer can still break off or time out within
  // the body.
  if (reply->error() != QNetworkReply::NoError) {
    qWarning().noquote() << "Tunnel lookup failed:" << reply->errorString();
    failWith(isTransportError(reply->error()) ? FetchChannelTunnelUrlError::networkError
                                              : FetchChannelTunnelUrlError::unknownError);
  }

  const QByteArray body = reply->readAll();
  // The last argument turns parse exceptions off; bad input yields a discarded value instead.
  nlohmann::json json = nlohmann::json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
  if (json.is_discarded()) {
    qWarning().noquote() << "Tunnel lookup answer is not JSON:" << QString::fromUtf8(body.left(200));
    failWith(FetchChannelTunnelUrlError::unknownError);
  }
  if (!json.is_object()) {
    qWarning().noquote() << "Tunnel lookup answer is not a JSON object";
    failWith(FetchChannelTunnelUrlError::unknownError);
  }
  auto url = json.find("tunnelApiUrl");
  // A missing or null field counts as an unknown instance, just like a 404.
  if (url == json.end() || url->is_null()) failWith(FetchChannelTunnelUrlError::instanceNotFound);
  if (!url->is_string()) {
    qWarning().noquote() << "Tunnel lookup answer has a \"tunnelApiUrl\" that is not a string";
    failWith(FetchChannelTunnelUrlError::unknownError);
  }
  co_return QString::fromStdString(url->get<std::string>());
}

}  // namespace lumora::channel
