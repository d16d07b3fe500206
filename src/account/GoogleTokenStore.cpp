#include "account/GoogleTokenStore.h"

#include <QPointer>
#include <QSet>
#include <QThread>

#include <algorithm>

namespace quedra {
namespace {

// A token closer than this to its expiry is refreshed before use.
constexpr qint64 kRefreshMarginMs = 120 * 1000;

} // namespace

// A refresh in progress, shared by the caller that started it and those that join. runRefresh
// fills `outcome` before `task` completes, so it may be read only after awaiting the task.
struct GoogleTokenStore::PendingRefresh {
    quint64 generation = 0;
    QCoro::Task<> task;
    std::optional<Result<GoogleTokens>> outcome;
};

GoogleTokenStore::GoogleTokenStore(GoogleOAuth oauth, std::unique_ptr<TokenKeychain> keychain, QObject *parent)
    : GoogleTokenStore(std::move(oauth), std::move(keychain), TokenIssuer::ofUnmarkedTokens(), parent)
{
}

GoogleTokenStore::GoogleTokenStore(GoogleOAuth oauth, std::unique_ptr<TokenKeychain> keychain,
                                   TokenIssuer ofUnmarkedTokens, QObject *parent)
    : QObject(parent)
    , m_oauth(std::move(oauth))
    , m_issuer(m_oauth.issuer())
    , m_ofUnmarkedTokens(std::move(ofUnmarkedTokens))
    , m_keychain(std::move(keychain))
    , m_pending(m_keychain->takePendingRevocations())
{
    m_loading = loadFromKeychain();
    m_retryAtStart = retryAfterLoading();
}

GoogleTokenStore::~GoogleTokenStore() = default;

QCoro::Task<> GoogleTokenStore::loaded()
{
    co_await m_loading;
}

GoogleTokenStore::Location GoogleTokenStore::tokenLocation() const
{
    return m_location;
}

QString GoogleTokenStore::fallbackFilePath() const
{
    return m_keychain->fallbackFilePath();
}

bool GoogleTokenStore::isRevocationPending() const
{
    const QList<PendingRevocations::Entry> entries = m_pending.entries();
    return std::any_of(entries.cbegin(), entries.cend(),
                       [this](const auto &entry) { return entry.issuer == m_issuer && !entry.revoked; });
}

QCoro::Task<> GoogleTokenStore::loadFromKeychain()
{
    const std::optional<QByteArray> data = co_await m_keychain->read();
    noteLocation();
    co_await m_pending.load();
    const std::optional<StoredTokens> stored = data ? StoredTokens::fromJson(*data, m_ofUnmarkedTokens) : std::nullopt;
    if (stored && stored->issuer != m_issuer) {
        m_foreignItem = true;
    } else if (const auto signedOut = stored ? m_pending.find(stored->tokens.refreshToken, m_issuer) : std::nullopt) {
        // Signed out, but the keychain refused to forget them then: it is asked again, and
        // whatever it says they are not used.
        const std::optional<KeychainError> notRemoved = co_await m_keychain->remove();
        noteKeychainOutcome(notRemoved);
        noteLocation();
        if (notRemoved)
            m_keptByKeychain.insert(signedOut->refreshToken);
        else if (signedOut->revoked) {
            const std::optional<QString> ignored = co_await m_pending.remove(signedOut->refreshToken, m_issuer);
            Q_UNUSED(ignored);
        }
    } else if (stored) {
        m_tokens = stored->tokens;
        m_lastKnownEmail = stored->tokens.email;
        Q_EMIT stateChanged();
    }
    if (isRevocationPending())
        Q_EMIT pendingRevocationsChanged();
}

QCoro::Task<> GoogleTokenStore::retryAfterLoading()
{
    QPointer<GoogleTokenStore> self(this);
    co_await m_loading;
    if (self && isRevocationPending())
        co_await retryPendingRevocations();
}

QCoro::Task<> GoogleTokenStore::retryPendingRevocations()
{
    assertOwnThread();
    QPointer<GoogleTokenStore> self(this);
    co_await m_loading;
    const auto turn = co_await m_retries.acquire();
    for (const PendingRevocations::Entry &entry : m_pending.entries()) {
        if (entry.issuer != m_issuer || entry.revoked)
            continue;
        const Result<void> revoked = co_await revoke(entry.refreshToken);
        // The network is down or Google does not answer: the others would fare no better.
        if (!self || !revoked)
            co_return;
    }
}

QCoro::Task<Result<void>> GoogleTokenStore::revoke(QString refreshToken)
{
    QPointer<GoogleTokenStore> self(this);
    // The request runs on a copy of the client, so that it may outlive this store.
    auto send = [](GoogleOAuth oauth, QString token) -> QCoro::Task<Result<void>> {
        co_return co_await oauth.revokeToken(std::move(token));
    };
    const Result<void> revoked = co_await send(m_oauth, refreshToken);
    if (self && revoked) {
        // Written down or not, Google no longer takes it: a retry would only be told so again. The
        // entry stays while the keychain may still hold the token, so that no start uses it.
        std::optional<QString> notWritten;
        if (m_keptByKeychain.contains(refreshToken))
            notWritten = co_await m_pending.markRevoked(refreshToken, m_issuer);
        else
            notWritten = co_await m_pending.remove(refreshToken, m_issuer);
        Q_UNUSED(notWritten);
        Q_EMIT pendingRevocationsChanged();
    }
    co_return revoked;
}

QCoro::Task<Result<QString>> GoogleTokenStore::validAccessToken(bool forceRefresh)
{
    assertOwnThread();
    co_await m_loading;
    if (!m_tokens) {
        if (m_needsReauthorization)
            co_return DriveError::reauthorizationRequired();
        co_return DriveError::notSignedIn();
    }
    // With 121 s left the token is returned as it is; with 120 s or less, or already expired, it
    // is refreshed.
    if (!forceRefresh && QDateTime::currentDateTimeUtc().msecsTo(m_tokens->expiresAt) > kRefreshMarginMs)
        co_return m_tokens->accessToken;

    // This local reference keeps the refresh alive for each waiter after the starter has reset
    // m_refresh.
    std::shared_ptr<PendingRefresh> refresh = m_refresh;
    const bool joined = refresh != nullptr;
    if (!joined) {
        refresh = std::make_shared<PendingRefresh>();
        refresh->generation = m_generation;
        // No wait lies between the test and this line, so two callers cannot both start a refresh.
        m_refresh = refresh;
        refresh->task = runRefresh(m_oauth, *m_tokens, refresh.get());
    }
    co_await refresh->task;
    const Result<GoogleTokens> outcome = *refresh->outcome;

    // Only the starter stores the result, so it is written once. Failures other than a rejected
    // grant leave the tokens in place.
    if (!joined) {
        m_refresh.reset();
        if (refresh->generation == m_generation) {
            if (outcome) {
                co_await store(*outcome);
            } else if (outcome.failure().is(DriveError::Kind::reauthorizationRequired)) {
                co_await store(std::nullopt);
                // store() has already signalled the loss of the tokens, so this flag needs a
                // signal of its own.
                m_needsReauthorization = true;
                Q_EMIT stateChanged();
            }
        }
    }
    // Someone signed in or out while the refresh ran: its result belongs to the past account.
    if (refresh->generation != m_generation)
        co_return co_await validAccessToken(false);
    if (!outcome)
        co_return outcome.failure();
    co_return outcome->accessToken;
}

// Works on copies, so a sign-in or sign-out during the request does not change what it sends.
QCoro::Task<> GoogleTokenStore::runRefresh(GoogleOAuth oauth, GoogleTokens current, PendingRefresh *into)
{
    into->outcome = co_await oauth.refreshTokens(std::move(current));
}

QCoro::Task<std::optional<KeychainError>> GoogleTokenStore::saveTokens(std::optional<GoogleTokens> tokens)
{
    assertOwnThread();
    co_await m_loading;
    // Raised before store() waits, so that a refresh ending during the keychain write already
    // counts as outdated.
    ++m_generation;
    co_return co_await store(std::move(tokens));
}

QCoro::Task<std::optional<KeychainError>> GoogleTokenStore::store(std::optional<GoogleTokens> tokens)
{
    m_tokens = tokens;
    std::optional<KeychainError> error;
    if (!tokens) {
        Q_EMIT stateChanged();
        // Another issuer's item is not this store's to forget.
        if (!m_foreignItem)
            error = co_await m_keychain->remove();
    } else {
        m_lastKnownEmail = tokens->email;
        m_needsReauthorization = false;
        Q_EMIT stateChanged();
        // Named, not a temporary in the co_await: GCC 12 destroys those twice.
        const QByteArray item = StoredTokens{*tokens, m_issuer}.toJson();
        error = co_await m_keychain->write(item);
        if (!error)
            m_foreignItem = false;
    }
    noteLocation();
    noteKeychainOutcome(error);
    co_return error;
}

QCoro::Task<SignOutOutcome> GoogleTokenStore::signOutStore()
{
    assertOwnThread();
    QPointer<GoogleTokenStore> self(this);
    co_await m_loading;
    ++m_generation;
    const std::optional<QString> refreshToken = m_tokens ? std::optional(m_tokens->refreshToken) : std::nullopt;
    m_lastKnownEmail.reset();
    m_needsReauthorization = false;

    SignOutOutcome outcome;
    // Written down before anything is forgotten: should the keychain keep the tokens, or the
    // process end before Google answers, a later start still knows to revoke them.
    std::optional<QString> notKept;
    if (refreshToken) {
        notKept = co_await m_pending.add(*refreshToken, m_issuer);
        Q_EMIT pendingRevocationsChanged();
    }
    outcome.keychainError = co_await store(std::nullopt);
    if (refreshToken && outcome.keychainError)
        m_keptByKeychain.insert(*refreshToken);
    // Only now the network: a sign-out without connection still signs out.
    if (refreshToken) {
        const Result<void> revoked = co_await revoke(*refreshToken);
        if (!revoked) {
            outcome.revocationFailure = revoked.failure();
            if (notKept && !outcome.keychainError)
                outcome.keychainError = KeychainError{KeychainError::Kind::revocationNotKept, *notKept};
        }
    }
    if (self && outcome.keychainError)
        noteKeychainOutcome(outcome.keychainError);
    co_return outcome;
}

void GoogleTokenStore::noteLocation()
{
    Location location = Location::unknown;
    // Asked again after each keychain read, write and removal; only a change is signalled.
    switch (m_keychain->location()) {
    case TokenLocation::unknown:
        location = Location::unknown;
        break;
    case TokenLocation::secretService:
        location = Location::secretService;
        break;
    case TokenLocation::file:
        location = Location::file;
        break;
    }
    if (location == m_location)
        return;
    m_location = location;
    Q_EMIT tokenLocationChanged();
}

void GoogleTokenStore::noteKeychainOutcome(const std::optional<KeychainError> &error)
{
    if (error == m_keychainError)
        return;
    // A success passes nothing, which clears an earlier error.
    m_keychainError = error;
    Q_EMIT keychainErrorChanged();
}

void GoogleTokenStore::assertOwnThread() const
{
    Q_ASSERT_X(QThread::currentThread() == thread(), "GoogleTokenStore", "used from a thread other than its own");
}

} // namespace quedra
