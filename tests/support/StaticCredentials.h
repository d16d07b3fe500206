#pragma once

// Header-only: for tests and benchmarks that link quedra_uploads.

#include "uploads/UploadServices.h"

namespace quedra::test {

// An account that is signed in and always answers with the token the test set.
class StaticCredentials : public UploadCredentials {
public:
    CredentialState state{true, false};
    QString accessToken;
    QCoro::Task<CredentialState> credentialState() override { co_return state; }
    QCoro::Task<Result<QString>> validAccessToken(bool) override
    {
        // Built before co_return: g++ 12 loses a member converted inside the co_return expression.
        Result<QString> token(accessToken);
        co_return token;
    }
};

} // namespace quedra::test
