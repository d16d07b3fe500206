/*
 * Keeps one account's tokens in memory, mirrors them to the keychain and refreshes the access
 * token on demand. The constructor starts the load, and operations that use or change the tokens
 * await it first, so a late read cannot overwrite newer ones. After that, token changes go through
 * store(), which updates memory and signals before it waits for the keychain. Concurrent callers
 * share one request through m_refresh, and m_generation tells them afterwards whether the account
 * changed while they waited.
 */
#include "account/GoogleTokenStore.h"

#include <QThread>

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
    : QObject(parent)
    , m_oauth(std::move(oauth))
    , m_keychain(std::move(keychain))
{
    // QCoro tasks start at once, so this runs in the body, when the members it uses exist.
    m_loading = loadFromKeychain();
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

QCoro::Task<> GoogleTokenStore::loadFromKeychain()
{
    const std::optional<QByteArray> data = co_await m_keychain->read();
    noteLocation();
    // Missing or undecodable data leaves the store signed out, with no signal.
    if (const std::optional<GoogleTokens> tokens = data ? GoogleTokens::fromJson(*data) : std::nullopt) {
        m_tokens = tokens;
        m_lastKnownEmail = tokens->email;
        Q_EMIT stateChanged();
    }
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

// Leaves m_generation alone: it also saves refreshed tokens of the same account, and a new number
// would make that refresh's waiters discard their result.
QCoro::Task<std::optional<KeychainError>> GoogleTokenStore::store(std::optional<GoogleTokens> tokens)
{
    m_tokens = tokens;
    std::optional<KeychainError> error;
    if (!tokens) {
        Q_EMIT stateChanged();
        error = co_await m_keychain->remove();
    } else {
        m_lastKnownEmail = tokens->email;
        m_needsReauthorization = false;
        Q_EMIT stateChanged();
        error = co_await m_keychain->write(tokens->toJson());
    }
    noteLocation();
    noteKeychainOutcome(error);
    co_return error;
}

QCoro::Task<std::optional<KeychainError>> GoogleTokenStore::signOutStore()
{
    assertOwnThread();
    co_await m_loading;
    ++m_generation;
    // Copied now, because store() clears m_tokens before the revocation needs it.
    const std::optional<QString> refreshToken = m_tokens ? std::optional(m_tokens->refreshToken) : std::nullopt;
    m_lastKnownEmail.reset();
    m_needsReauthorization = false;
    const std::optional<KeychainError> error = co_await store(std::nullopt);
    // Only now the network: a sign-out without connection still signs out.
    if (refreshToken)
        co_await m_oauth.revokeToken(*refreshToken);
    co_return error;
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
