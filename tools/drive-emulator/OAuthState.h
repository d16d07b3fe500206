/*
 * Declares the token state of an OAuth server, kept in memory in three hashes with string keys. A
 * client passes from issueCode to exchangeCode, and later to refresh when it needs another access
 * token; checkAccessToken judges the tokens it presents. An access token records a refresh token
 * rather than scopes, so its client and scopes have to be reached through the grant. The class has
 * no lock of its own, so calls from several threads must be serialised by the caller.
 */
#pragma once

#include "FormData.h"

#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

namespace quedra::emulator {

// Authorization codes, grants (one per refresh token) and access tokens of
// Google's OAuth 2.0 for installed apps with PKCE.
class OAuthState {
public:
    struct Outcome {
        int status = 200;
        QJsonObject body;  // the token answer or {"error", "error_description"}
    };

    OAuthState(QString email, int accessTokenLifetimeSeconds);

    static bool isClientId(const QString &clientId);
    static QString redirectUriFor(const QString &clientId);
    static bool isKnownScope(const QString &scope);

    QString issueCode(const QString &clientId, const QString &redirectUri, const QString &challenge,
                      const QString &method, const QStringList &scopes);
    Outcome exchangeCode(const FormData &form);
    Outcome refresh(const FormData &form);
    // Revokes the grant that `token` (access or refresh) belongs to.
    bool revoke(const QString &token);

    enum class Access { Valid, Invalid, MissingScope };
    // Being const, the check cannot drop an expired or rejected entry from m_accessTokens.
    Access checkAccessToken(const QString &token) const;

    bool rejectAccessToken(const QString &token);
    int rejectAllAccessTokens();
    int invalidateRefreshTokens();
    void reset();

    QJsonObject summary() const;

private:
    struct Code {
        QString clientId;
        QString redirectUri;
        // PKCE needs the challenge and its method kept until the verifier arrives with the code
        // exchange.
        QString challenge;
        QString method;
        QStringList scopes;
        qint64 issuedAtMs = 0;
    };
    struct Grant {
        QString clientId;
        QStringList scopes;
        bool valid = true;
    };
    struct AccessToken {
        QString refreshToken;
        // A point in time in milliseconds, whereas the constructor takes a lifetime in seconds:
        // 3600 there means 3,600,000 here.
        qint64 expiresAtMs = 0;
        bool rejected = false;
    };

    QString issueAccessToken(const QString &refreshToken);
    QString idToken(const QString &clientId, const QStringList &scopes) const;
    static Outcome error(int status, const QString &code, const QString &description);

    QString m_email;
    int m_lifetimeSeconds;
    QHash<QString, Code> m_codes;
    QHash<QString, Grant> m_grants;
    QHash<QString, AccessToken> m_accessTokens;
};

} // namespace quedra::emulator
