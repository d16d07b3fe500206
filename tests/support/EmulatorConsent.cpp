/*
 * Fetches an authorization URL without following its redirect, and the authenticator passes the
 * redirect target on only if its scheme matches the app's callback scheme.
 */
#include "EmulatorConsent.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <QCoroNetworkReply>

#include <memory>

namespace quedra::test {

QCoro::Task<std::optional<QUrl>> followConsent(QNetworkAccessManager &network, QUrl authorizationURL)
{
    QNetworkRequest request(authorizationURL);
    // Qt 6 follows redirects by default; here the Location header has to be read, not acted on.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(30000);
    const std::unique_ptr<QNetworkReply> reply(network.get(request));
    co_await qCoro(reply.get()).waitForFinished();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray location = reply->rawHeader("Location");
    if (status != 302 || location.isEmpty())
        co_return std::nullopt;
    co_return QUrl::fromEncoded(location);
}

QCoro::Task<Result<QUrl>> EmulatorConsentAuthenticator::authenticate(QUrl url, QString callbackScheme, QString)
{
    opened << url;
    const std::optional<QUrl> redirect = co_await followConsent(m_network, url);
    // QUrl keeps schemes in lower case, so the comparison must ignore how the caller spelled
    // callbackScheme.
    if (!redirect || redirect->scheme().compare(callbackScheme, Qt::CaseInsensitive) != 0)
        co_return DriveError::invalidResponse();
    co_return *redirect;
}

} // namespace quedra::test
