#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace quedra {

// The tokens of the signed-in Google account.
struct GoogleTokens {
    QString accessToken;
    QDateTime expiresAt; // UTC
    QString refreshToken;
    std::optional<QString> email;

    // Compact JSON {"accessToken", "expiresAt", "refreshToken", "email"?}; "expiresAt" is seconds
    // since 2001-01-01T00:00:00Z as a floating-point number.
    QByteArray toJson() const;
    // Nothing unless "accessToken", "expiresAt" and "refreshToken" are present with their types.
    static std::optional<GoogleTokens> fromJson(const QByteArray &json);

    friend bool operator==(const GoogleTokens &, const GoogleTokens &) = default;
};

// The reference date "expiresAt" counts from.
QDateTime tokenReferenceDate();

} // namespace quedra
