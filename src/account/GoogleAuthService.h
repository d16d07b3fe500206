#pragma once

#include "account/GoogleTokens.h"
#include "account/SignOutOutcome.h"
#include "drive/Failure.h"
#include "drive/Result.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <optional>

namespace quedra {

class GoogleOAuth;
class GoogleTokenStore;
class WebAuthenticator;

// What the screens see of the Google account: the sign-in status, the account's e-mail and the
// last sign-in error, and the two user actions, connect and disconnect. Lives on the screen
// thread; the token store may live on another one and is reached without blocking this one.
//
//   notConfigured (no client ID)
//   signedOut ──signIn──> signingIn ──tokens saved──> signedIn
//       ^                     │ cancelled or failed: signedOut, then what the store holds
//       └──────signOut────────┴──────────────<──────────────── (any)
//   needsReauthorization: Google rejected the stored grant; a sign-in leaves it.
class GoogleAuthService : public QObject {
    Q_OBJECT
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    // Empty when no account is known.
    Q_PROPERTY(QString email READ email NOTIFY emailChanged)
    // Why the latest sign-in failed, or what the latest sign-out left behind; empty when it did
    // not, or the user gave up.
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)

public:
    enum class Status { notConfigured, signedOut, signingIn, signedIn, needsReauthorization };
    Q_ENUM(Status)

    // `clientID` is the build's usable Google client ID, if any. `oauth` must be usable on this
    // thread; the token store may live on any thread that runs its event loop. All three must
    // outlive this service and every operation it started.
    GoogleAuthService(std::optional<QString> clientID, const GoogleOAuth &oauth, GoogleTokenStore &tokenStore,
                      WebAuthenticator &authenticator, QObject *parent = nullptr);

    Status status() const { return m_status; }
    QString email() const { return m_email; }
    QString lastError() const { return m_lastError; }

    // Reads the status from the token store, unless a sign-in in progress owns it.
    QCoro::Task<> refreshStatus();
    // The interactive sign-in; true when the account is connected afterwards.
    QCoro::Task<bool> signIn();
    // Forgets the tokens here first, then revokes them at Google. A clean sign-out keeps the last
    // error; one that left the tokens on this device or valid at Google shows that instead.
    QCoro::Task<SignOutOutcome> signOut();

    // The user gave up the sign-in: no error is shown for it.
    static bool isCancellation(const Failure &failure);

Q_SIGNALS:
    void statusChanged();
    void emailChanged();
    void lastErrorChanged();

private:
    struct StoreState {
        bool holdsTokens = false;
        bool needsReauthorization = false;
        std::optional<QString> lastKnownEmail;
    };

    QCoro::Task<Result<GoogleTokens>> authorize(QString clientID);
    QCoro::Task<StoreState> readStore();
    void setStatus(Status status);
    void setEmail(const QString &email);
    void setLastError(const QString &text);

    std::optional<QString> m_clientID;
    const GoogleOAuth &m_oauth;
    GoogleTokenStore &m_tokenStore;
    WebAuthenticator &m_authenticator;
    Status m_status;
    QString m_email;
    QString m_lastError;
};

} // namespace quedra
