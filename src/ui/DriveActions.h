#pragma once

#include <QCoroTask>
#include <QObject>

#include <functional>

namespace quedra {

class BrowserAuthenticator;
class GoogleAuthService;
class UploadCoordinator;

// The Google Drive actions of the onboarding and settings screens, which run as coroutines in C++:
// QML only starts them and reads the outcome from the sign-in service and the upload status.
class DriveActions : public QObject {
    Q_OBJECT
    // The Drive folder every block goes into.
    Q_PROPERTY(QString rootFolderName READ rootFolderName CONSTANT)
public:
    struct Operations {
        std::function<QCoro::Task<bool>()> signIn;
        std::function<QCoro::Task<>()> signOut;
        std::function<void()> kickUploads;
        std::function<void()> retryUploads;
        // Gives up the sign-in that waits for the browser; it ends as a cancellation.
        std::function<void()> cancelSignIn;
    };

    explicit DriveActions(Operations operations, QObject *parent = nullptr);
    // The app's own services; the coordinator is thread-safe and may live on another thread.
    static Operations operationsFor(GoogleAuthService &auth, UploadCoordinator &uploads, BrowserAuthenticator &browser);

    static QString rootFolderName();

    // Signs in; a connected account starts an upload pass at once.
    Q_INVOKABLE void connectGoogleDrive();
    // The user closed the browser tab or changed their mind while "Conectando…" shows.
    Q_INVOKABLE void cancelSignIn();
    Q_INVOKABLE void disconnectGoogleDrive();
    Q_INVOKABLE void retryUploads();

private:
    QCoro::Task<> connectThenKick();

    Operations m_operations;
};

} // namespace quedra
