#pragma once

#include "account/GoogleTokenStore.h"
#include "uploads/UploadServices.h"

namespace quedra {

// The token store as the upload pipeline reads it. Both must live on the same thread.
class TokenStoreCredentials final : public UploadCredentials {
public:
    explicit TokenStoreCredentials(GoogleTokenStore &store) : m_store(store) {}

    QCoro::Task<CredentialState> credentialState() override
    {
        co_await m_store.loaded();
        const CredentialState state{m_store.tokens().has_value(), m_store.needsReauthorization()};
        co_return state;
    }
    QCoro::Task<Result<QString>> validAccessToken(bool forceRefresh) override
    {
        Result<QString> token = co_await m_store.validAccessToken(forceRefresh);
        co_return token;
    }

private:
    GoogleTokenStore &m_store;
};

} // namespace quedra
