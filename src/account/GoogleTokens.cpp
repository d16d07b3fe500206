/*
 * Converts the account's tokens to compact JSON and back. Both directions measure the expiry
 * against tokenReferenceDate, so changing that date would shift every expiry already stored.
 * fromJson checks all fields before it builds a value, so the caller gets complete tokens or
 * nothing.
 */
#include "account/GoogleTokens.h"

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
    // Malformed or empty input parses to a null document, which is rejected here too.
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue access = object.value(QLatin1String("accessToken"));
    const QJsonValue expires = object.value(QLatin1String("expiresAt"));
    const QJsonValue refresh = object.value(QLatin1String("refreshToken"));
    const QJsonValue email = object.value(QLatin1String("email"));
    // The bound, about 3,170 years either side of 2001, keeps the milliseconds within 1e14, far
    // inside qint64.
    if (!access.isString() || !expires.isDouble() || !refresh.isString() || !std::isfinite(expires.toDouble())
        || std::abs(expires.toDouble()) > 1e11)
        return std::nullopt;
    if (!email.isUndefined() && !email.isNull() && !email.isString())
        return std::nullopt;

    GoogleTokens tokens;
    tokens.accessToken = access.toString();
    // Rounds because a fraction such as 1.001 may not multiply to exactly 1001.
    tokens.expiresAt = tokenReferenceDate().addMSecs(qint64(std::llround(expires.toDouble() * 1000.0)));
    tokens.refreshToken = refresh.toString();
    if (email.isString())
        tokens.email = email.toString();
    return tokens;
}

} // namespace quedra
