/*
 * Turns a token set, alone or with its issuer, into compact JSON and back. The stored form extends
 * the plain one: StoredTokens passes the token fields through GoogleTokens and keeps its two
 * issuer fields in the same flat object. Decoding is all or nothing, so a field of the wrong type
 * yields no value instead of a partly filled one.
 */
#include "account/GoogleTokens.h"

#include "drive/GoogleEndpoints.h"
#include "platform/BuildConfiguration.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <cmath>

namespace quedra {

QDateTime tokenReferenceDate()
{
    return QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
}

QByteArray GoogleTokens::toJson() const
{
    // Milliseconds become fractional seconds: an expiry at 2001-01-01T00:01:30.250Z is written as
    // 90.25.
    QJsonObject object{
        {QStringLiteral("accessToken"), accessToken},
        {QStringLiteral("expiresAt"), double(tokenReferenceDate().msecsTo(expiresAt)) / 1000.0},
        {QStringLiteral("refreshToken"), refreshToken},
    };
    if (email)
        object.insert(QStringLiteral("email"), *email);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<GoogleTokens> GoogleTokens::fromJson(const QByteArray &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue access = object.value(QLatin1String("accessToken"));
    const QJsonValue expires = object.value(QLatin1String("expiresAt"));
    const QJsonValue refresh = object.value(QLatin1String("refreshToken"));
    const QJsonValue email = object.value(QLatin1String("email"));
    // The bound keeps the later conversion in range: 1e11 seconds is 1e14 milliseconds, well
    // inside qint64.
    if (!access.isString() || !expires.isDouble() || !refresh.isString() || !std::isfinite(expires.toDouble())
        || std::abs(expires.toDouble()) > 1e11)
        return std::nullopt;
    // A missing or null email just stays unset, but one of another type rejects the whole item.
    if (!email.isUndefined() && !email.isNull() && !email.isString())
        return std::nullopt;

    GoogleTokens tokens;
    tokens.accessToken = access.toString();
    // Rounded because many decimal fractions have no exact double, and truncating a product just
    // below a whole number would lose a millisecond.
    tokens.expiresAt = tokenReferenceDate().addMSecs(qint64(std::llround(expires.toDouble() * 1000.0)));
    tokens.refreshToken = refresh.toString();
    if (email.isString())
        tokens.email = email.toString();
    return tokens;
}

TokenIssuer TokenIssuer::ofUnmarkedTokens()
{
    return TokenIssuer{BuildConfiguration::readGoogleClientID().value_or(QString()), GoogleEndpoints::google().token};
}

QByteArray StoredTokens::toJson() const
{
    QJsonObject object = QJsonDocument::fromJson(tokens.toJson()).object();
    object.insert(QStringLiteral("clientID"), issuer.clientID);
    object.insert(QStringLiteral("tokenEndpoint"), issuer.tokenEndpoint.toString(QUrl::FullyEncoded));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<StoredTokens> StoredTokens::fromJson(const QByteArray &json, const TokenIssuer &ofUnmarked)
{
    const std::optional<GoogleTokens> tokens = GoogleTokens::fromJson(json);
    if (!tokens)
        return std::nullopt;
    // GoogleTokens::fromJson took it, so it is an object.
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    // Starts from the fallback issuer and lets each field replace its own half, so an item with
    // only a clientID keeps the fallback endpoint.
    StoredTokens stored{*tokens, ofUnmarked};
    const QJsonValue clientID = object.value(QLatin1String("clientID"));
    // Only an absent key falls back. A JSON null is not undefined, fails the string test and
    // rejects the item, unlike a null email.
    if (!clientID.isUndefined()) {
        if (!clientID.isString())
            return std::nullopt;
        stored.issuer.clientID = clientID.toString();
    }
    const QJsonValue endpoint = object.value(QLatin1String("tokenEndpoint"));
    if (!endpoint.isUndefined()) {
        // A value that is not a string converts to an empty one, so the URL can be built before
        // its type is checked. Text without a scheme, such as "/token", is relative and refused.
        const QUrl url(endpoint.toString(), QUrl::StrictMode);
        if (!endpoint.isString() || !url.isValid() || url.isRelative())
            return std::nullopt;
        stored.issuer.tokenEndpoint = url;
    }
    return stored;
}

} // namespace quedra
