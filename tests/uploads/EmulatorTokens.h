/*
 * Walks the authorization code flow against a running emulator and returns the resulting token
 * pair. The consent request carries the hash of a random verifier, and the redirect brings back a
 * code. That code is then exchanged together with the verifier itself. A failed step logs a
 * warning and gives nullopt.
 */
#pragma once

// Tokens from the emulator's consent page and token endpoint, obtained the way the app does
// (PKCE S256), for tests that need a signed-in account.

#include "EmulatorProcess.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUrlQuery>

namespace quedra::test {

struct MintedTokens {
    QString accessToken;
    QString refreshToken;
};

inline std::optional<MintedTokens> mintTokens(EmulatorProcess &emulator)
{
    const QString clientID = QStringLiteral("123-test.apps.googleusercontent.com");
    const QString redirect = QStringLiteral("com.googleusercontent.apps.123-test:/oauth2redirect");
    // 48 random bytes fill exactly twelve 32-bit words and encode to 64 base64url characters
    // without padding, within the 43 to 128 that PKCE allows.
    QByteArray verifier(48, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(verifier.data()), verifier.size() / 4);
    verifier = verifier.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // The hash is taken over the encoded verifier text, not the raw random bytes, because that
    // text is what the token request sends for comparison.
    const QByteArray challenge = QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                                     .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    QUrl authorization = emulator.baseUrl().resolved(QUrl(QStringLiteral("/o/oauth2/v2/auth")));
    QUrlQuery query;
    query.addQueryItem("client_id", clientID);
    query.addQueryItem("redirect_uri", redirect);
    query.addQueryItem("response_type", "code");
    query.addQueryItem("scope", "https://www.googleapis.com/auth/drive.file");
    query.addQueryItem("code_challenge", QString::fromLatin1(challenge));
    query.addQueryItem("code_challenge_method", "S256");
    query.addQueryItem("state", "s");
    authorization.setQuery(query);
    const auto redirected = emulator.consent(authorization);
    if (!redirected) {
        qWarning("consent page did not redirect");
        return std::nullopt;
    }
    const QString code = QUrlQuery(*redirected).queryItemValue("code");
    QUrlQuery form;
    form.addQueryItem("grant_type", "authorization_code");
    form.addQueryItem("code", code);
    form.addQueryItem("code_verifier", QString::fromLatin1(verifier));
    form.addQueryItem("client_id", clientID);
    // OAuth requires the same client and redirect values here as in the consent request, so both
    // requests use the same constants.
    form.addQueryItem("redirect_uri", redirect);
    const auto reply = emulator.request("POST", "/token", form.toString(QUrl::FullyEncoded).toLatin1(),
                                        "application/x-www-form-urlencoded");
    if (!reply || reply->status != 200) {
        // A status of 0 in this message means that no reply came at all.
        qWarning("token exchange failed: %d %s", reply ? reply->status : 0, reply ? reply->body.constData() : "");
        return std::nullopt;
    }
    // A member missing from the body becomes an empty string, not nullopt, so a caller that needs
    // the refresh token should check that it is not empty.
    const QJsonObject json = QJsonDocument::fromJson(reply->body).object();
    return MintedTokens{json.value("access_token").toString(), json.value("refresh_token").toString()};
}

} // namespace quedra::test
