#pragma once

#include "account/GoogleTokens.h"
#include "drive/GoogleEndpoints.h"
#include "drive/HttpExchange.h"
#include "drive/Result.h"
#include "platform/BuildConfiguration.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <optional>
#include <utility>

class QNetworkAccessManager;

namespace quedra {

// Answer of Google's token endpoint.
struct TokenResponse {
    QString accessToken;
    std::optional<qint64> expiresIn;
    std::optional<QString> refreshToken;
    std::optional<QString> idToken;
};

// The protocol side of Google sign-in for an installed app: the authorization-code flow with
// PKCE (RFC 7636, S256), token refresh and revocation. Keeps no state; the network manager must
// outlive every operation, which runs on its thread.
class GoogleOAuth {
public:
    using FormPairs = QList<std::pair<QString, QString>>;

    GoogleOAuth(QNetworkAccessManager &network, InfoDictionary info = BuildConfiguration::mainBundle(),
                GoogleEndpoints endpoints = GoogleEndpoints::google());

    static QStringList scopes();
    // `byteCount` secure random bytes as unpadded base64url.
    static QString randomURLSafeString(int byteCount);
    static QString codeChallenge(const QString &verifier);
    static QString reversedClientID(const QString &clientID);
    static QString redirectURI(const QString &clientID);
    static std::optional<QString> emailFromIDToken(const std::optional<QString> &idToken);
    // Sorted by key; values percent-encoded except RFC 3986's unreserved characters.
    static QString formEncode(FormPairs pairs);

    QUrl authorizationURL(const QString &clientID, const QString &codeChallenge, const QString &state) const;

    QCoro::Task<Result<TokenResponse>> postTokenForm(FormPairs pairs) const;
    // What the token endpoint's answer means: tokens, Google's OAuth error, or the bare status.
    static Result<TokenResponse> readTokenAnswer(const HttpAnswer &answer);
    QCoro::Task<Result<GoogleTokens>> exchangeCode(QString code, QString verifier, QString clientID) const;
    // reauthorizationRequired when Google no longer accepts the refresh token ("invalid_grant").
    QCoro::Task<Result<GoogleTokens>> refreshTokens(GoogleTokens current) const;
    // Ok once Google no longer accepts the token: it revoked it, or says it is not valid anyway
    // (RFC 7009 "invalid_token"). Anything else, the network's failures included, leaves it valid.
    QCoro::Task<Result<void>> revokeToken(QString token) const;

    // Whom the tokens this client gets and refreshes are issued to and by.
    TokenIssuer issuer() const;

private:
    QNetworkAccessManager *m_network;
    InfoDictionary m_info;
    GoogleEndpoints m_endpoints;
};

} // namespace quedra
