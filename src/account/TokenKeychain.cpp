#include "account/TokenKeychain.h"

#include "account/FileSecretBackend.h"
#include "account/SecretServiceBackend.h"
#include "platform/AppPaths.h"
#include "platform/BuildConfiguration.h"

namespace quedra {

TokenKeychain::TokenKeychain(std::unique_ptr<SecretBackend> secretStore, std::unique_ptr<SecretBackend> fallbackFile,
                             QString fallbackFilePath)
    : m_secretStore(std::move(secretStore))
    , m_fallbackFile(std::move(fallbackFile))
    , m_fallbackFilePath(std::move(fallbackFilePath))
{
}

std::unique_ptr<TokenKeychain> TokenKeychain::createDefault()
{
    const QString service = BuildConfiguration::applicationID() + QStringLiteral(".google");
    const QString account = QStringLiteral("oauth-tokens");
    const QString filePath = AppPaths::dataDirectory() + QLatin1Char('/') + service + QLatin1Char('.') + account;
    return std::make_unique<TokenKeychain>(std::make_unique<SecretServiceBackend>(service, account),
                                           std::make_unique<FileSecretBackend>(filePath), filePath);
}

QCoro::Task<std::optional<QByteArray>> TokenKeychain::read()
{
    const auto turn = co_await m_turns.acquire();
    const SecretRead fromFile = co_await m_fallbackFile->read();
    if (fromFile.status == SecretStatus::ok) {
        m_location = TokenLocation::file;
        co_return fromFile.data;
    }

    const SecretRead fromStore = co_await m_secretStore->read();
    m_location = fromStore.status == SecretStatus::unavailable ? TokenLocation::file : TokenLocation::secretService;
    if (fromStore.status != SecretStatus::ok || fromStore.data.isEmpty())
        co_return std::nullopt;
    co_return fromStore.data;
}

QCoro::Task<> TokenKeychain::write(QByteArray data)
{
    const auto turn = co_await m_turns.acquire();
    const SecretStatus status = co_await m_secretStore->write(data);
    if (status == SecretStatus::unavailable) {
        const SecretStatus ignored = co_await m_fallbackFile->write(data);
        Q_UNUSED(ignored);
        m_location = TokenLocation::file;
        co_return;
    }
    m_location = TokenLocation::secretService;
    if (status == SecretStatus::ok) {
        const SecretStatus ignored = co_await m_fallbackFile->remove();
        Q_UNUSED(ignored);
    }
}

QCoro::Task<> TokenKeychain::remove()
{
    const auto turn = co_await m_turns.acquire();
    const SecretStatus fromStore = co_await m_secretStore->remove();
    const SecretStatus fromFile = co_await m_fallbackFile->remove();
    Q_UNUSED(fromFile);
    if (fromStore == SecretStatus::unavailable)
        m_location = TokenLocation::file;
    else
        m_location = TokenLocation::secretService;
}

} // namespace quedra
