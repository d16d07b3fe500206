/*
 * Drives the account status, e-mail and last error that the screens show. A sign-in gets a
 * redirect from the authenticator, trades its code for tokens and hands those to the token store;
 * a status refresh copies the store's answer into this object, and a sign-out reports what the
 * store could not undo. Work on the store is packed into callables that go through onThreadOf.
 * While the status is signingIn, refreshStatus leaves everything alone, so a sign-in has to leave
 * that status itself on every path.
 */
#include "account/GoogleAuthService.h"

#include "account/GoogleOAuth.h"
#include "account/GoogleTokenStore.h"
#include "account/SignInRedirect.h"
#include "account/WebAuthenticator.h"
#include "platform/ThreadHop.h"

namespace quedra {

namespace {

DriveError invalidRedirect()
{
    return DriveError::oauth(QStringLiteral("invalid_response"), QStringLiteral("Respuesta de Google inválida"));
}

} // namespace

GoogleAuthService::GoogleAuthService(std::optional<QString> clientID, const GoogleOAuth &oauth,
                                     GoogleTokenStore &tokenStore, WebAuthenticator &authenticator, QObject *parent)
    : QObject(parent)
    , m_clientID(std::move(clientID))
    , m_oauth(oauth)
    , m_tokenStore(tokenStore)
    , m_authenticator(authenticator)
    , m_status(m_clientID ? Status::signedOut : Status::notConfigured)
{
}

bool GoogleAuthService::isCancellation(const Failure &failure)
{
    return failure.is(DriveError::Kind::cancelled);
}

QCoro::Task<> GoogleAuthService::refreshStatus()
{
    if (!m_clientID) {
        setStatus(Status::notConfigured);
        co_return;
    }
    // Spares the store a question. The same test is needed again after the await, because a
    // sign-in can start while this coroutine is suspended.
    if (m_status == Status::signingIn)
        co_return;
    const StoreState store = co_await readStore();
    // A sign-in that started while the store answered owns the status from then on.
    if (m_status == Status::signingIn)
        co_return;
    // Set before the status, so that a handler of statusChanged already reads the matching e-mail.
    // No known e-mail becomes an empty string.
    setEmail(store.lastKnownEmail.value_or(QString()));
    // Tokens in hand win over the reauthorization flag, which counts only when there are none.
    if (store.holdsTokens)
        setStatus(Status::signedIn);
    else if (store.needsReauthorization)
        setStatus(Status::needsReauthorization);
    else
        setStatus(Status::signedOut);
}

QCoro::Task<bool> GoogleAuthService::signIn()
{
    if (!m_clientID) {
        setStatus(Status::notConfigured);
        co_return false;
    }
    setStatus(Status::signingIn);
    // The error of an earlier attempt goes away now, so a cancelled sign-in ends with no error
    // shown.
    setLastError({});

    const Result<GoogleTokens> tokens = co_await authorize(*m_clientID);
    if (tokens) {
        // A named callable, not a temporary in the co_await: see onThreadOf.
        auto save = [store = &m_tokenStore, saved = std::optional(*tokens)] { return store->saveTokens(saved); };
        const std::optional<KeychainError> notKept = co_await onThreadOf(&m_tokenStore, std::move(save));
        if (!notKept) {
            setEmail(tokens->email.value_or(QString()));
            setStatus(Status::signedIn);
            co_return true;
        }
        // Tokens the next start will not find are no sign-in: the user learns it now, not after a
        // restart. This run keeps using them (the refresh below finds them in memory).
        setLastError(notKept->description());
    } else if (!isCancellation(tokens.failure())) {
        setLastError(tokens.failure().description());
    }
    // Must come before refreshStatus, which returns at once while the status is signingIn. The
    // store may then bring back signedIn, for example when a second sign-in is cancelled and the
    // first account's tokens are still held; the result is false even so. The last error set above
    // survives, since refreshStatus does not touch it.
    setStatus(Status::signedOut);
    co_await refreshStatus();
    co_return false;
}

// The client ID is taken by value so that it lives in the coroutine across both awaits. The
// verifier stays here until the exchange and only its hash goes into the URL, which ties the code
// to this sign-in.
QCoro::Task<Result<GoogleTokens>> GoogleAuthService::authorize(QString clientID)
{
    // 32 bytes give 43 base64url characters, the shortest verifier that RFC 7636 allows; the 16
    // bytes of the state give 22.
    const QString verifier = GoogleOAuth::randomURLSafeString(32);
    const QString state = GoogleOAuth::randomURLSafeString(16);
    const QUrl url = m_oauth.authorizationURL(clientID, GoogleOAuth::codeChallenge(verifier), state);

    // The same derivation that redirectURI uses, so the scheme waited for is the one Google is
    // told to redirect to.
    const QString callbackScheme = GoogleOAuth::reversedClientID(clientID);
    const Result<QUrl> callback = co_await m_authenticator.authenticate(url, callbackScheme, state);
    if (!callback)
        co_return callback.failure();

    // Nothing in a redirect counts, not even its error, unless it answers this sign-in.
    const SignInRedirect redirect = SignInRedirect::read(*callback);
    if (!redirect.answers(state))
        co_return invalidRedirect();
    // Looked at before the code: a redirect that carries both counts as an error.
    if (redirect.error)
        co_return DriveError::oauth(*redirect.error);
    if (!redirect.code)
        co_return invalidRedirect();
    co_return co_await m_oauth.exchangeCode(*redirect.code, verifier, clientID);
}

QCoro::Task<SignOutOutcome> GoogleAuthService::signOut()
{
    auto signOutStore = [store = &m_tokenStore] { return store->signOutStore(); };
    const SignOutOutcome outcome = co_await onThreadOf(&m_tokenStore, std::move(signOutStore));
    // Cleared whatever the outcome, so the screens show no account even when the store reports
    // leftovers; those go into the last error.
    setEmail({});
    if (!outcome.isClean())
        setLastError(outcome.description());
    setStatus(m_clientID ? Status::signedOut : Status::notConfigured);
    co_return outcome;
}

QCoro::Task<GoogleAuthService::StoreState> GoogleAuthService::readStore()
{
    // Waits for the first load, then reads the three values with no await between them, so that
    // they describe one moment of the store.
    auto read = [store = &m_tokenStore]() -> QCoro::Task<StoreState> {
        co_await store->loaded();
        co_return StoreState{store->isSignedIn(), store->needsReauthorization(), store->lastKnownEmail()};
    };
    const StoreState state = co_await onThreadOf(&m_tokenStore, std::move(read));
    co_return state;
}

void GoogleAuthService::setStatus(Status status)
{
    if (m_status == status)
        return;
    // Stored before the signal, so that a handler asking for the status gets the new one. The
    // other two setters keep the same order.
    m_status = status;
    Q_EMIT statusChanged();
}

void GoogleAuthService::setEmail(const QString &email)
{
    if (m_email == email)
        return;
    m_email = email;
    Q_EMIT emailChanged();
}

void GoogleAuthService::setLastError(const QString &text)
{
    if (m_lastError == text)
        return;
    m_lastError = text;
    Q_EMIT lastErrorChanged();
}

} // namespace quedra
