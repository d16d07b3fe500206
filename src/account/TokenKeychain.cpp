#include "account/TokenKeychain.h"

#include "account/FileSecretBackend.h"
#include "account/SecretServiceBackend.h"
#include "platform/BuildConfiguration.h"

#include <QStringList>

namespace quedra {
namespace {

bool isGone(SecretStatus status)
{
    return status == SecretStatus::ok || status == SecretStatus::notFound;
}

QString storeText(const SecretOutcome &outcome)
{
    return QStringLiteral("llavero del sistema: ") + outcome.platformText;
}

QString fileText(const SecretOutcome &outcome)
{
    return QStringLiteral("archivo: ") + outcome.platformText;
}

QString joined(const QStringList &parts)
{
    QStringList present = parts;
    present.removeAll(QString());
    return present.join(QStringLiteral("; "));
}

// A secret store that is never there, so every read and write goes to the file.
class NoSecretStore final : public SecretBackend {
public:
    QCoro::Task<SecretRead> read() override { co_return SecretRead{SecretStatus::unavailable, {}}; }
    QCoro::Task<SecretOutcome> write(QByteArray) override { co_return absent(); }
    QCoro::Task<SecretOutcome> remove() override { co_return absent(); }

private:
    static SecretOutcome absent() { return {SecretStatus::unavailable, QStringLiteral("no se usa para esta cuenta")}; }
};

// The items of one account: a secret store item (unless `inSecretStore` is false), its fallback
// file and the file of its pending revocations, all named after `service`.
std::unique_ptr<TokenKeychain> makeKeychain(const QString &dataDirectory, const QString &service, bool inSecretStore)
{
    const QString account = QStringLiteral("oauth-tokens");
    const QString prefix = dataDirectory + QLatin1Char('/') + service + QLatin1Char('.');
    std::unique_ptr<SecretBackend> store;
    if (inSecretStore)
        store = std::make_unique<SecretServiceBackend>(service, account);
    else
        store = std::make_unique<NoSecretStore>();
    return std::make_unique<TokenKeychain>(std::move(store), std::make_unique<FileSecretBackend>(prefix + account),
                                           prefix + account,
                                           std::make_unique<FileSecretBackend>(prefix + QStringLiteral("pending-revocations")));
}

QString serviceName(const QString &kind)
{
    return BuildConfiguration::applicationID() + kind + QStringLiteral(".google");
}

} // namespace

TokenKeychain::TokenKeychain(std::unique_ptr<SecretBackend> secretStore, std::unique_ptr<SecretBackend> fallbackFile,
                             QString fallbackFilePath, std::unique_ptr<SecretBackend> pendingRevocations)
    : m_secretStore(std::move(secretStore))
    , m_fallbackFile(std::move(fallbackFile))
    , m_fallbackFilePath(std::move(fallbackFilePath))
    , m_pendingRevocations(std::move(pendingRevocations))
{
}

std::unique_ptr<TokenKeychain> TokenKeychain::createDefault(const QString &dataDirectory)
{
    return makeKeychain(dataDirectory, serviceName(QString()), true);
}

std::unique_ptr<TokenKeychain> TokenKeychain::createForOtherServer(const QString &dataDirectory)
{
    return makeKeychain(dataDirectory, serviceName(QStringLiteral(".other-server")), true);
}

std::unique_ptr<TokenKeychain> TokenKeychain::createForDemo(const QString &dataDirectory)
{
    return makeKeychain(dataDirectory, serviceName(QStringLiteral(".demo")), false);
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

QCoro::Task<std::optional<KeychainError>> TokenKeychain::write(QByteArray data)
{
    const auto turn = co_await m_turns.acquire();
    const SecretOutcome toStore = co_await m_secretStore->write(data);
    if (toStore.ok()) {
        m_location = TokenLocation::secretService;
        // Reads prefer the file, so an older one (perhaps another account's) must go.
        const SecretOutcome stale = co_await m_fallbackFile->remove();
        if (!isGone(stale.status))
            co_return KeychainError{KeychainError::Kind::staleFileKept, stale.platformText};
        co_return std::nullopt;
    }

    // A store that answered and said no (locked, access denied) is the user's choice: the tokens
    // do not go around it into a file. Only a store that is not there sends them to the file.
    std::optional<SecretOutcome> toFile;
    if (toStore.status != SecretStatus::unavailable) {
        m_location = TokenLocation::secretService;
    } else {
        toFile = co_await m_fallbackFile->write(data);
        if (toFile->ok()) {
            m_location = TokenLocation::file;
            co_return std::nullopt;
        }
    }
    // Nothing holds the new tokens. An older file would otherwise bring back, at the next start,
    // the account this write was meant to replace.
    const SecretOutcome stale = co_await m_fallbackFile->remove();
    Q_UNUSED(stale);
    co_return KeychainError{KeychainError::Kind::notSaved,
                            joined({storeText(toStore), toFile ? fileText(*toFile) : QString()})};
}

QCoro::Task<std::optional<KeychainError>> TokenKeychain::remove()
{
    const auto turn = co_await m_turns.acquire();
    const SecretOutcome fromStore = co_await m_secretStore->remove();
    const SecretOutcome fromFile = co_await m_fallbackFile->remove();
    if (fromStore.status == SecretStatus::unavailable)
        m_location = TokenLocation::file;
    else
        m_location = TokenLocation::secretService;
    // A store that does not answer holds nothing this device can reach.
    const bool storeDone = isGone(fromStore.status) || fromStore.status == SecretStatus::unavailable;
    if (storeDone && isGone(fromFile.status))
        co_return std::nullopt;
    co_return KeychainError{KeychainError::Kind::notRemoved,
                            joined({storeDone ? QString() : storeText(fromStore),
                                    isGone(fromFile.status) ? QString() : fileText(fromFile)})};
}

} // namespace quedra
