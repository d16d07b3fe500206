#pragma once

// Header-only: for tests and benchmarks that link quedra_uploads and quedra_account.

#include "EmulatorSignIn.h"

#include "drive/GoogleEndpoints.h"
#include "uploads/UploadServices.h"

#include <QNetworkAccessManager>

namespace quedra::test {

// An account that is signed in and always answers with the token the test set.
class StaticCredentials : public UploadCredentials {
public:
    CredentialState state{true, false};
    QString accessToken;

    // Signs in at the emulator and keeps the access token it granted; false when the sign-in failed.
    bool signIn(EmulatorProcess &emulator)
    {
        QNetworkAccessManager network;
        const GoogleOAuth oauth(network, testInfo(), *GoogleEndpoints::at(emulator.baseUrl()));
        const Result<GoogleTokens> tokens = signInWithEmulator(emulator, oauth);
        if (tokens)
            accessToken = tokens->accessToken;
        return bool(tokens);
    }
    QCoro::Task<CredentialState> credentialState() override { co_return state; }
    QCoro::Task<Result<QString>> validAccessToken(bool) override
    {
        // Built before co_return: g++ 12 loses a member converted inside the co_return expression.
        Result<QString> token(accessToken);
        co_return token;
    }
};

} // namespace quedra::test
