/*
 * Turns calls from the screens into sign-in, sign-out and upload operations, held as a set of
 * functions that operationsFor binds to the real services. Sign-in and sign-out are started as
 * coroutines and not awaited here; a successful sign-in then kicks the uploads.
 */
#include "ui/DriveActions.h"

#include "account/BrowserAuthenticator.h"
#include "account/GoogleAuthService.h"
#include "uploads/UploadCoordinator.h"

#include <QPointer>

namespace quedra {
namespace {

// The screens read what a sign-out left behind from the service's last error.
QCoro::Task<> signOutFollowedByTheScreens(GoogleAuthService &auth)
{
    co_await auth.signOut();
}

} // namespace

DriveActions::DriveActions(Operations operations, QObject *parent)
    : QObject(parent)
    , m_operations(std::move(operations))
{
}

DriveActions::Operations DriveActions::operationsFor(GoogleAuthService &auth, UploadCoordinator &uploads,
                                                    BrowserAuthenticator &browser)
{
    // The lambdas hold references, so the three services must outlive each copy of these
    // operations.
    return {
        .signIn = [&auth] { return auth.signIn(); },
        .signOut = [&auth] { return signOutFollowedByTheScreens(auth); },
        .kickUploads = [&uploads] { uploads.kick(); },
        .retryUploads = [&uploads] { uploads.retryNow(); },
        .cancelSignIn = [&browser] { browser.cancel(); },
    };
}

QString DriveActions::rootFolderName()
{
    return UploadCoordinator::kRootFolderName;
}

void DriveActions::connectGoogleDrive()
{
    // Not awaited: the screens follow the sign-in through the service's status.
    connectThenKick();
}

QCoro::Task<> DriveActions::connectThenKick()
{
    // The object may be destroyed while the sign-in is pending; the guarded pointer is then null
    // and the kick is skipped.
    QPointer<DriveActions> self(this);
    const bool connected = co_await m_operations.signIn();
    if (connected && self)
        self->m_operations.kickUploads();
}

void DriveActions::cancelSignIn()
{
    // This operation may be left unset; the others are called untested and must be set.
    if (m_operations.cancelSignIn)
        m_operations.cancelSignIn();
}

void DriveActions::disconnectGoogleDrive()
{
    m_operations.signOut();
}

void DriveActions::retryUploads()
{
    m_operations.retryUploads();
}

} // namespace quedra
