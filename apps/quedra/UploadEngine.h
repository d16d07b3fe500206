#pragma once

#include "account/TokenKeychain.h"
#include "drive/GoogleEndpoints.h"
#include "platform/BuildConfiguration.h"
#include "uploads/BackgroundTransfer.h"
#include "uploads/NetworkMonitor.h"
#include "uploads/UploadStatus.h"

#include <QObject>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace quedra {

class BackgroundTransferUploads;
class GoogleOAuth;
class GoogleTokenStore;
class IncidentStore;
class TokenStoreCredentials;
class UploadCoordinator;

// What the upload side is built from; the composition root fills it in.
struct UploadEngineParts {
    QString dataDirectory;
    InfoDictionary info;
    GoogleEndpoints endpoints;
    BackgroundTransfer::Options transfer;
    // Made on the upload thread, where the keychain's coroutines then run.
    std::function<std::unique_ptr<TokenKeychain>()> makeKeychain;
    std::unique_ptr<NetworkPathSource> networkPathSource;
};

// The objects of the "upload.coordinator" thread: its network manager, the token store, the
// transfer agent's client and the coordinator, created there in that order and destroyed there.
// The network monitor lives on the creating thread. Nothing starts until the app's launch steps
// call into it.
class UploadEngine : public QObject {
    Q_OBJECT
public:
    UploadEngine(UploadEngineParts parts, IncidentStore &incidents, UploadStatus &status, QObject *parent = nullptr);
    ~UploadEngine() override;

    UploadCoordinator &coordinator() { return *m_coordinator; }
    BackgroundTransfer &transfer() { return *m_transfer; }
    GoogleTokenStore &tokenStore() { return *m_tokenStore; }
    NetworkMonitor &networkMonitor() { return *m_monitor; }
    // Where the coordinator, the token store and the agent's client live.
    QObject &threadContext() { return *m_context; }

    // Whether the build has a Google client ID: without one nothing is ever handed to the agent.
    bool isDriveConfigured() const { return m_driveConfigured; }
    // Whether the app is in the foreground: uploads then go to the agent, else this process sends them.
    void setAppIsActive(bool active) { m_appIsActive = active; }
    // Runs `work` on the upload thread (queued, in call order).
    void post(std::function<void()> work);

signals:
    // The results the agent delivered to a background-events launch are applied and the work that
    // followed from them is done (or its time ran out); the agent has been told.
    void backgroundEventsHandled();

private:
    void onThread(const std::function<void()> &work);

    QThread m_thread;
    QObject *m_context = nullptr;
    std::atomic<bool> m_appIsActive{true};
    bool m_driveConfigured = false;
    // Owned here, living on m_thread.
    QNetworkAccessManager *m_network = nullptr;
    std::unique_ptr<GoogleOAuth> m_oauth;
    GoogleTokenStore *m_tokenStore = nullptr;
    std::unique_ptr<TokenStoreCredentials> m_credentials;
    BackgroundTransfer *m_transfer = nullptr;
    std::unique_ptr<BackgroundTransferUploads> m_uploads;
    UploadCoordinator *m_coordinator = nullptr;
    std::unique_ptr<NetworkMonitor> m_monitor;
};

} // namespace quedra
