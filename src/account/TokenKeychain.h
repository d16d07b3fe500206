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
    // `pendingRevocations`, when given, is where the tokens a sign-out could not revoke are kept
    // (see PendingRevocations).
    TokenKeychain(std::unique_ptr<SecretBackend> secretStore, std::unique_ptr<SecretBackend> fallbackFile,
                  QString fallbackFilePath = {}, std::unique_ptr<SecretBackend> pendingRevocations = nullptr);

    // The user's own account with Google. Service = application id + ".google", account
    // "oauth-tokens"; the fallback file is "<dataDirectory>/<service>.<account>", the pending
    // revocations "<dataDirectory>/<service>.pending-revocations".
    static std::unique_ptr<TokenKeychain> createDefault(const QString &dataDirectory);
    // An account on a server that is not Google's (QUEDRA_GOOGLE_API_BASE): an item and files of
    // its own (service application id + ".other-server.google"), so that nothing it does reads,
    // replaces or deletes the user's.
    static std::unique_ptr<TokenKeychain> createForOtherServer(const QString &dataDirectory);
    // The demo account: only a file of its own ("<application id>.demo.google.oauth-tokens"),
    // never the desktop's secret store nor the user's file.
    static std::unique_ptr<TokenKeychain> createForDemo(const QString &dataDirectory);

    // Nothing when there is no item or it cannot be read.
    QCoro::Task<std::optional<QByteArray>> read();
    // Nothing when the data is where the next read finds it (or, for a removal, gone).
    QCoro::Task<std::optional<KeychainError>> write(QByteArray data);
    QCoro::Task<std::optional<KeychainError>> remove();

    TokenLocation location() const { return m_location; }
    QString fallbackFilePath() const { return m_fallbackFilePath; }
    // Taken once by the token store; nothing when there is none.
    std::unique_ptr<SecretBackend> takePendingRevocations() { return std::move(m_pendingRevocations); }

private:
    std::unique_ptr<SecretBackend> m_secretStore;
    std::unique_ptr<SecretBackend> m_fallbackFile;
    QString m_fallbackFilePath;
    std::unique_ptr<SecretBackend> m_pendingRevocations;
    TokenLocation m_location = TokenLocation::unknown;
    OneAtATime m_turns;
};

} // namespace quedra
