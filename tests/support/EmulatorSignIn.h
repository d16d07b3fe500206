/*
 * Carries out a whole sign-in without a browser, blocking until the tokens or an error are there.
 * The verifier and state made at the start tie the steps together: the challenge derived from the
 * verifier goes out with the URL, and the verifier itself only with the code.
 */
#pragma once

// Header-only: for tests that link quedra_account.

#include "account/GoogleOAuth.h"

#include "Await.h"
#include "EmulatorProcess.h"

#include <QUrlQuery>

namespace quedra::test {

inline const QString kTestClientID = QStringLiteral("1234-abcd.apps.googleusercontent.com");

inline InfoDictionary testInfo(const QString &clientID = kTestClientID)
{
    return InfoDictionary{{QStringLiteral("GoogleClientID"), clientID}};
}

// The app's sign-in against the emulator: authorization URL, consent page, code exchange.
inline Result<GoogleTokens> signInWithEmulator(EmulatorProcess &emulator, const GoogleOAuth &oauth,
                                               const QString &clientID = kTestClientID)
{
    const QString verifier = GoogleOAuth::randomURLSafeString(32);
    const QString state = GoogleOAuth::randomURLSafeString(16);
    const auto redirect = emulator.consent(oauth.authorizationURL(clientID, GoogleOAuth::codeChallenge(verifier), state));
    if (!redirect)
        return DriveError::invalidResponse();
    const QUrlQuery answer(*redirect);
    // Compared before the code is used, so an answer that belongs to another request never reaches
    // the exchange.
    if (answer.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded) != state)
        return DriveError::oauth(QStringLiteral("state_mismatch"));
    return await(oauth.exchangeCode(answer.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded), verifier, clientID));
}

} // namespace quedra::test
