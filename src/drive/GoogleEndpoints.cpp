/*
 * Builds the set of URLs the OAuth and Drive requests go to, either Google's own or the same paths
 * grafted onto another base. Text enters through forBase, which trims it and lets at judge it; a
 * refused base falls back to google. The loopback test decides both whether plain http is
 * acceptable and whether a finished set stays local.
 */
#include "drive/GoogleEndpoints.h"

#include <QHostAddress>

#include <algorithm>
#include <iterator>

namespace quedra {
namespace {

QUrl withPath(const QUrl &base, const QString &path)
{
    QUrl url = base;
    QString prefix = base.path();
    while (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    url.setPath(prefix + path);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

} // namespace

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // Only literal addresses parse here; other names give a null address and count as remote, with
    // no DNS lookup.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

GoogleEndpoints GoogleEndpoints::google()
{
    return {
        QUrl(QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth")),
        QUrl(QStringLiteral("https://oauth2.googleapis.com/token")),
        QUrl(QStringLiteral("https://oauth2.googleapis.com/revoke")),
        QUrl(QStringLiteral("https://www.googleapis.com/drive/v3/files")),
        QUrl(QStringLiteral("https://www.googleapis.com/upload/drive/v3/files")),
    };
}

std::optional<GoogleEndpoints> GoogleEndpoints::at(const QUrl &base)
{
    if (!base.isValid() || base.isRelative() || base.host().isEmpty())
        return std::nullopt;
    const QString scheme = base.scheme().toLower();
    if (scheme != QLatin1String("https") && !(scheme == QLatin1String("http") && isLoopbackHost(base.host())))
        return std::nullopt;
    return GoogleEndpoints{
        withPath(base, QStringLiteral("/o/oauth2/v2/auth")),
        withPath(base, QStringLiteral("/token")),
        withPath(base, QStringLiteral("/revoke")),
        withPath(base, QStringLiteral("/drive/v3/files")),
        withPath(base, QStringLiteral("/upload/drive/v3/files")),
    };
}

GoogleEndpoints GoogleEndpoints::forBase(const QString &base)
{
    const QString trimmed = base.trimmed();
    if (trimmed.isEmpty())
        return google();
    // Strict parsing refuses malformed text instead of repairing it. "localhost:9000" reads as a
    // scheme without a host, so it also ends at Google's URLs.
    return at(QUrl(trimmed, QUrl::StrictMode)).value_or(google());
}

bool GoogleEndpoints::onLoopback() const
{
    const QUrl endpoints[] = {authorization, token, revocation, files, uploadFiles};
    return std::all_of(std::cbegin(endpoints), std::cend(endpoints), [](const QUrl &url) { return isLoopbackHost(url.host()); });
}

} // namespace quedra
