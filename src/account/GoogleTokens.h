#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>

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

// Whom a set of tokens was issued to and by: the OAuth client and the token endpoint that granted
// them. Tokens are only ever sent back where they came from.
struct TokenIssuer {
    QString clientID; // empty: a build without a client ID
    QUrl tokenEndpoint;

    // Tokens stored before they carried their issuer were all granted to this build's own client
    // ID by Google's token endpoint.
    static TokenIssuer ofUnmarkedTokens();

    friend bool operator==(const TokenIssuer &, const TokenIssuer &) = default;
};

// The keychain item: the tokens with their issuer, as GoogleTokens::toJson plus "clientID" and
// "tokenEndpoint" (an absolute URL). Either may be missing in an item stored before they existed;
// it is then what TokenIssuer::ofUnmarkedTokens says.
struct StoredTokens {
    GoogleTokens tokens;
    TokenIssuer issuer;

    QByteArray toJson() const;
    // Nothing when the tokens do not decode, or either issuer field is there with a wrong type
    // (or, for the endpoint, is not an absolute URL).
    static std::optional<StoredTokens> fromJson(const QByteArray &json, const TokenIssuer &ofUnmarked);

    friend bool operator==(const StoredTokens &, const StoredTokens &) = default;
};

} // namespace quedra
