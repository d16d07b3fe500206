#pragma once

#include "account/GoogleOAuth.h"
#include "account/GoogleTokens.h"
#include "account/TokenKeychain.h"
#include "drive/AccessTokenSource.h"
#include "drive/Result.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace quedra {

// Owns the tokens of the one signed-in Google account: keeps them in memory and in the keychain,
// hands out valid access tokens, and refreshes them so that any number of concurrent callers
// share one refresh request. Confined to the thread it lives in; its operations are coroutines,
// so they interleave only where they wait. Create one per process, and destroy it only when no
// operation is running.
class GoogleTokenStore : public QObject, public AccessTokenSource {
    Q_OBJECT
    Q_PROPERTY(bool signedIn READ isSignedIn NOTIFY stateChanged)
    Q_PROPERTY(bool needsReauthorization READ needsReauthorization NOTIFY stateChanged)
    Q_PROPERTY(QString lastKnownEmail READ lastKnownEmailText NOTIFY stateChanged)
    Q_PROPERTY(Location tokenLocation READ tokenLocation NOTIFY tokenLocationChanged)
    Q_PROPERTY(QString fallbackFilePath READ fallbackFilePath CONSTANT)
    // Why the latest save or removal of the tokens did not reach the keychain; empty when it did.
    Q_PROPERTY(QString keychainError READ keychainErrorText NOTIFY keychainErrorChanged)

public:
    enum class Location { unknown, secretService, file };
    Q_ENUM(Location)

    // Starts reading the keychain item at once; `loaded()` tells when that has finished.
    GoogleTokenStore(GoogleOAuth oauth, std::unique_ptr<TokenKeychain> keychain, QObject *parent = nullptr);
    ~GoogleTokenStore() override;

    QCoro::Task<> loaded();

    std::optional<GoogleTokens> tokens() const { return m_tokens; }
    bool isSignedIn() const { return m_tokens.has_value(); }
    bool needsReauthorization() const { return m_needsReauthorization; }
    std::optional<QString> lastKnownEmail() const { return m_lastKnownEmail; }
    QString lastKnownEmailText() const { return m_lastKnownEmail.value_or(QString()); }
    Location tokenLocation() const;
    QString fallbackFilePath() const;
    std::optional<KeychainError> keychainError() const { return m_keychainError; }
    QString keychainErrorText() const { return m_keychainError ? m_keychainError->description() : QString(); }

    // An access token valid for more than two more minutes, refreshing it first when needed (or
    // always, with `forceRefresh`). notSignedIn or reauthorizationRequired without tokens.
    QCoro::Task<Result<QString>> validAccessToken(bool forceRefresh) override;
    // New tokens after a sign-in (memory and keychain), or nothing to forget them. The memory
    // always changes; the answer says when the keychain did not, so the next start would differ.
    QCoro::Task<std::optional<KeychainError>> saveTokens(std::optional<GoogleTokens> tokens);
    // Forgets everything locally first, then revokes the refresh token at Google. The answer is
    // that of the local removal.
    QCoro::Task<std::optional<KeychainError>> signOutStore();

Q_SIGNALS:
    void stateChanged();
    void tokenLocationChanged();
    void keychainErrorChanged();

private:
    struct PendingRefresh;

    QCoro::Task<> loadFromKeychain();
    QCoro::Task<std::optional<KeychainError>> store(std::optional<GoogleTokens> tokens);
    static QCoro::Task<> runRefresh(GoogleOAuth oauth, GoogleTokens current, PendingRefresh *into);
    void noteLocation();
    void noteKeychainOutcome(const std::optional<KeychainError> &error);
    void assertOwnThread() const;

    GoogleOAuth m_oauth;
    std::unique_ptr<TokenKeychain> m_keychain;
    std::optional<GoogleTokens> m_tokens;
    std::shared_ptr<PendingRefresh> m_refresh;
    bool m_needsReauthorization = false;
    std::optional<QString> m_lastKnownEmail;
    // Bumped by every sign-in and sign-out, so that a refresh that was started for an earlier
    // account never writes its result over the current one.
    quint64 m_generation = 0;
    Location m_location = Location::unknown;
    std::optional<KeychainError> m_keychainError;
    QCoro::Task<> m_loading;
};

} // namespace quedra
