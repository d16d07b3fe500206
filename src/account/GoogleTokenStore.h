#pragma once

#include "account/GoogleOAuth.h"
#include "account/GoogleTokens.h"
#include "account/OneAtATime.h"
#include "account/PendingRevocations.h"
#include "account/SignOutOutcome.h"
#include "account/TokenKeychain.h"
#include "drive/AccessTokenSource.h"
#include "drive/Result.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace quedra {

// Owns the tokens of the one signed-in Google account: keeps them in memory and in the keychain,
// hands out valid access tokens, and refreshes them so that any number of concurrent callers
// share one refresh request. Tokens are bound to their issuer (the client ID and token endpoint
// they were granted by): an item issued to another client or by another server is neither used,
// sent anywhere nor removed. A sign-out that could not revoke its refresh token keeps the
// revocation and retries it after the next load and whenever asked to. Confined to the thread it lives in; its operations are coroutines,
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
    // A refresh token this device let go of may still be valid at Google (retried later).
    Q_PROPERTY(bool revocationPending READ isRevocationPending NOTIFY pendingRevocationsChanged)

public:
    enum class Location { unknown, secretService, file };
    Q_ENUM(Location)

    // Starts reading the keychain item at once; `loaded()` tells when that has finished. The
    // tokens are those `oauth` issues (GoogleOAuth::issuer); an item without its issuer is taken
    // as issued by `ofUnmarkedTokens`.
    GoogleTokenStore(GoogleOAuth oauth, std::unique_ptr<TokenKeychain> keychain, QObject *parent = nullptr);
    GoogleTokenStore(GoogleOAuth oauth, std::unique_ptr<TokenKeychain> keychain, TokenIssuer ofUnmarkedTokens,
                     QObject *parent = nullptr);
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
    bool isRevocationPending() const;
    TokenIssuer issuer() const { return m_issuer; }

    // An access token valid for more than two more minutes, refreshing it first when needed (or
    // always, with `forceRefresh`). notSignedIn or reauthorizationRequired without tokens.
    QCoro::Task<Result<QString>> validAccessToken(bool forceRefresh) override;
    // New tokens after a sign-in (memory and keychain), or nothing to forget them; they must come
    // from this store's issuer. The memory always changes; the answer says when the keychain did
    // not, so the next start would differ. They replace whatever the item held.
    QCoro::Task<std::optional<KeychainError>> saveTokens(std::optional<GoogleTokens> tokens);
    // Writes the revocation down, forgets everything locally, then revokes the refresh token at
    // Google. An item of another issuer stays as it was.
    QCoro::Task<SignOutOutcome> signOutStore();
    // Revokes what earlier sign-outs of this issuer could not; a later call waits for an earlier.
    QCoro::Task<> retryPendingRevocations();

Q_SIGNALS:
    void stateChanged();
    void tokenLocationChanged();
    void keychainErrorChanged();
    void pendingRevocationsChanged();

private:
    struct PendingRefresh;

    QCoro::Task<> loadFromKeychain();
    QCoro::Task<std::optional<KeychainError>> store(std::optional<GoogleTokens> tokens);
    static QCoro::Task<> runRefresh(GoogleOAuth oauth, GoogleTokens current, PendingRefresh *into);
    QCoro::Task<> retryAfterLoading();
    // Revokes `refreshToken`, then drops its pending revocation when that worked.
    QCoro::Task<Result<void>> revoke(QString refreshToken);
    void noteLocation();
    void noteKeychainOutcome(const std::optional<KeychainError> &error);
    void assertOwnThread() const;

    GoogleOAuth m_oauth;
    TokenIssuer m_issuer;
    TokenIssuer m_ofUnmarkedTokens;
    std::unique_ptr<TokenKeychain> m_keychain;
    PendingRevocations m_pending;
    OneAtATime m_retries;
    // The item holds tokens of another issuer, which a sign-out must leave alone.
    bool m_foreignItem = false;
    // Refresh tokens signed out of that the keychain refused to forget in this run.
    QSet<QString> m_keptByKeychain;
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
    QCoro::Task<> m_retryAtStart;
};

} // namespace quedra
