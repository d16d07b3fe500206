#pragma once

#include "drive/GoogleEndpoints.h"
#include "platform/BuildConfiguration.h"
#include "uploads/NetworkMonitor.h"
#include "uploads/TransferEndpoint.h"
#include "uploads/TransferProtocol.h"
#include "uploads/UploadScheduler.h"
#include "uploads/UploadStatus.h"

#include <QCoroTask>
#include <QObject>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

namespace quedra {

class BackgroundTransfer;
class BackgroundTransferUploads;
class GoogleOAuth;
class GoogleTokenStore;
class IncidentStore;
class TokenStoreCredentials;
class UploadCoordinator;

struct UploadPipelineOptions {
    QString dataDirectory;
    transfer::LaunchReason launchReason = transfer::LaunchReason::user;
    InfoDictionary info = BuildConfiguration::mainBundle();
    // Where reachability comes from; the system's network information when empty.
    std::function<std::unique_ptr<NetworkPathSource>()> networkPathSource;
    GoogleEndpoints endpoints = GoogleEndpoints::google();
    // Where the transfer agent is found, and the program started when none answers.
    transfer::EndpointSettings agentEndpoint;
    QString agentProgram;
};

// The upload side of the app: the token store, the transfer agent's client and the coordinator,
// all confined to the "upload.coordinator" thread, plus the network monitor. Created and used on
// the main thread; snapshots reach `status` there.
class UploadPipeline : public QObject {
    Q_OBJECT
public:
    UploadPipeline(UploadPipelineOptions options, IncidentStore &incidents, UploadStatus &status,
                   QObject *parent = nullptr);
    ~UploadPipeline() override;

    UploadScheduler &scheduler();
    UploadCoordinator &coordinator() { return *m_coordinator; }

    // Launch: agent connection, network monitor, background processing, reconciliation.
    void start();
    // Whether the app is in the foreground: uploads then go to the agent, else this process sends them.
    void setAppIsActive(bool active) { m_appIsActive = active; }
    void scheduleBackgroundProcessing();

    // Signs in through `authorize`, which shows the authorization URL and returns the redirect it
    // led to (runs on the pipeline's thread). Empty text on success, else what went wrong.
    QString signIn(const std::function<QUrl(const QUrl &)> &authorize);

signals:
    // A background launch (events or processing) finished its work; the process may end.
    void backgroundRunFinished();

private:
    void onThread(const std::function<void()> &work);
    void handleBackgroundEvents();

    UploadPipelineOptions m_options;
    IncidentStore &m_incidents;
    UploadStatus &m_status;
    QThread m_thread;
    QObject *m_context = nullptr;
    std::atomic<bool> m_appIsActive{true};
    // Owned here, living on m_thread.
    QObject *m_network = nullptr;
    std::unique_ptr<GoogleOAuth> m_oauth;
    GoogleTokenStore *m_tokenStore = nullptr;
    std::unique_ptr<TokenStoreCredentials> m_credentials;
    BackgroundTransfer *m_transfer = nullptr;
    std::unique_ptr<BackgroundTransferUploads> m_uploads;
    UploadCoordinator *m_coordinator = nullptr;
    std::unique_ptr<NetworkMonitor> m_monitor;
};

} // namespace quedra
