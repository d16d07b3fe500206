#pragma once

#include "account/KeychainError.h"
#include "account/OneAtATime.h"
#include "account/SecretBackend.h"

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace quedra {

// Where the tokens are kept, for the settings screen.
enum class TokenLocation {
    unknown,       // nothing read or written yet
    secretService, // the desktop's secret store (Secret Service or KWallet)
    file,          // a file only the user can read, because no secret store answered or took the tokens
};

// The keychain item of the tokens. Prefers the desktop's secret store; when none answers, or it
// refuses the write, it falls back, explicitly, to a 0600 file in the data directory. The file
// exists only while the latest write could not go to a secret store, so when it exists it holds
// the newest data; the next write that a secret store accepts moves the item there and deletes
// the file. Writes and removals say when they did not happen: the caller's in-memory state then
// no longer matches what the next start will read. Operations run one at a time, in call order.
class TokenKeychain {
public:
    TokenKeychain(std::unique_ptr<SecretBackend> secretStore, std::unique_ptr<SecretBackend> fallbackFile,
                  QString fallbackFilePath = {});

    // Service = application id + ".google", account "oauth-tokens"; the fallback file is
    // "<dataDirectory>/<service>.<account>".
    static std::unique_ptr<TokenKeychain> createDefault(const QString &dataDirectory);
    // The same file, and never the desktop's secret store: for tokens of a demo account that must
    // not replace the user's own in the store.
    static std::unique_ptr<TokenKeychain> createFileOnly(const QString &dataDirectory);

    // Nothing when there is no item or it cannot be read.
    QCoro::Task<std::optional<QByteArray>> read();
    // Nothing when the data is where the next read finds it (or, for a removal, gone).
    QCoro::Task<std::optional<KeychainError>> write(QByteArray data);
    QCoro::Task<std::optional<KeychainError>> remove();

    TokenLocation location() const { return m_location; }
    QString fallbackFilePath() const { return m_fallbackFilePath; }

private:
    std::unique_ptr<SecretBackend> m_secretStore;
    std::unique_ptr<SecretBackend> m_fallbackFile;
    QString m_fallbackFilePath;
    TokenLocation m_location = TokenLocation::unknown;
    OneAtATime m_turns;
};

} // namespace quedra
