#pragma once

#include "drive/DriveAPI.h"
#include "storage/IncidentStore.h"
#include "uploads/UploadJob.h"
#include "uploads/UploadParts.h"
#include "uploads/UploadQueueFile.h"
#include "uploads/UploadScheduler.h"
#include "uploads/UploadServices.h"
#include "uploads/UploadStatus.h"
#include "uploads/StreamingUpload.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace quedra {

class FolderLookup;

struct UploadCoordinatorServices {
    QString dataDirectory;
    IncidentStore &incidents;   // path operations and route-log snapshots only (thread-safe)
    UploadCredentials &credentials;
    BackgroundUploads &background;
    bool hasClientID = false;
    std::function<bool()> networkReachable;  // thread-safe
    std::function<bool()> appIsActive;       // thread-safe
    GoogleEndpoints endpoints = GoogleEndpoints::google();
    // How long a streamed block waits after a failed exchange before it asks its session again.
    std::chrono::milliseconds streamRetryDelay{1000};
};

// The engine of the upload pipeline: the persistent queue, the passes that start at most three
// jobs, the retry timer, reconciliation after a relaunch and the results of background transfers.
// It lives on its own thread and runs one operation at a time; the public entry points may be
// called from any thread and only post work to it.
class UploadCoordinator : public QObject, public UploadScheduler {
    Q_OBJECT
public:
    explicit UploadCoordinator(UploadCoordinatorServices services);
    ~UploadCoordinator() override;

    // Thread-safe entry points.
    void enqueueChunk(Incident incident, IncidentChunk chunk) override;
    void enqueueLocationLog(Incident incident) override;
    void kick() override;
    void retryNow();
    void forgetIncident(QUuid incidentID);
    // `stored` is every incident on the device: their blocks and route logs without a job are
    // checked against Drive before the first upload, and queued unless Drive already holds them.
    void reconcileAfterLaunch(QList<Incident> stored);
    void handleTaskCompletion(QUuid jobID, qint64 taskID, std::optional<int> status, QByteArray body,
                              std::optional<Failure> error);
    // After everything posted before this call has been applied, runs passes until no pass, job
    // or completion is under way (or `budget` is spent), then calls `then` on the coordinator's thread.
    void whenSettled(std::chrono::milliseconds budget, std::function<void()> then);
    // A block the capture pipeline is writing, and each time more of it became final: while uploads
    // are possible and streaming is on, its final bytes go to Drive as they come. Its result, later,
    // arrives through enqueueChunk like any block's and finishes the same Drive session.
    void blockOpened(Incident incident, StreamedBlock block);
    void blockGrew(StreamedBlock block);
    void setStreamingEnabled(bool enabled);

    // On the coordinator's thread.
    QCoro::Task<> processQueue();
    bool hasPendingWork() const;
    bool isBusy() const { return m_isProcessing || m_reconciling > 0 || !m_running.isEmpty(); }
    int runningJobCount() const { return m_running.size(); }
    UploadQueueState state() const { return m_state; }
    std::optional<UploadBlock> blockedBy() const { return m_blockedReason; }
    std::optional<QString> blockedReason() const
    {
        return m_blockedReason ? std::optional<QString>(uploadBlockText(*m_blockedReason)) : std::nullopt;
    }

    static inline const QString kRootFolderName = QStringLiteral("Quedra by Tolvane");

signals:
    // Emitted on the coordinator's thread after every change; connect with a queued connection.
    void published(const quedra::UploadSnapshot &snapshot);
    // After each pass loop ended (tests and background runs wait for it).
    void idle();

private:
    template <typename Work>
    void post(Work work);

    void doEnqueueChunk(const Incident &incident, const IncidentChunk &chunk);
    void doEnqueueLocationLog(const Incident &incident);
    QCoro::Task<> doForgetIncident(QUuid incidentID);
    void doRetryNow();
    QCoro::Task<> doReconcileAfterLaunch(QList<Incident> stored);
    QCoro::Task<> doHandleTaskCompletion(QUuid jobID, qint64 taskID, std::optional<int> status, QByteArray body,
                                         std::optional<Failure> error);
    QCoro::Task<> doWhenSettled(std::chrono::milliseconds budget, std::function<void()> then);

    QCoro::Task<> runPass();
    // Why nothing may be sent now (no client id, signed out, offline), or nothing.
    QCoro::Task<std::optional<UploadBlock>> uploadBlockedReason();
    // Blocks and route logs found without a job at launch, checked against Drive before the first
    // upload. False while some are left (Drive could not be asked); passes then start nothing.
    QCoro::Task<bool> verifyUnqueued();
    QCoro::Task<Result<QList<StoredFile>>> filesInIncidentFolder(Incident incident);
    void queueUnverified(const Incident &incident, const std::optional<IncidentChunk> &chunk,
                         const std::optional<StoredFile> &sameInDrive, const std::optional<StoredFile> &otherInDrive);
    void scheduleRetry();
    void startProcessing();
    // The id of the file a finished upload task reports, when it succeeded.
    static std::optional<QString> createdFileID(std::optional<int> status, const QByteArray &body,
                                                const std::optional<Failure> &error);
    void save();
    void publish();
    UploadJob *findJob(const QUuid &id);
    // Applies a change to the job with that id, if it still exists, then saves and publishes.
    template <typename Change>
    void updateJob(const QUuid &id, Change change)
    {
        if (UploadJob *job = findJob(id)) {
            change(*job);
            save();
            publish();
        }
    }
    UploadJob makeJob(const Incident &incident, UploadJob::Kind kind, const std::optional<IncidentChunk> &chunk) const;

    // Streaming the open blocks (UploadCoordinatorStreaming.cpp).
    void doBlockOpened(const Incident &incident, const StreamedBlock &block);
    void doBlockGrew(const StreamedBlock &block);
    void startStreams();
    QCoro::Task<> pumpStream(std::shared_ptr<StreamingUpload> stream);
    // One step of a stream: false when it has to wait (for bytes, a retry or the network).
    QCoro::Task<bool> streamStep(std::shared_ptr<StreamingUpload> stream);
    void retryStreamLater(const std::shared_ptr<StreamingUpload> &stream, const Failure &failure);
    // The block closed: its job leaves the stream and goes the way of every block, status query first.
    void handOverStream(const std::shared_ptr<StreamingUpload> &stream);
    // The open-block job of that block (this process's or one a killed process left), if any.
    UploadJob *openBlockJob(const QUuid &incidentID, qint64 index, const QString &relativePath);
    void closeOpenBlockJob(UploadJob &job, const IncidentChunk &chunk);
    void fillRisk(UploadSnapshot &snapshot) const;

    // One attempt of one job (the job-execution chain).
    struct Source {
        QString path;
        qint64 size = 0;
    };
    QCoro::Task<> startJob(UploadJob job, bool appIsActive);
    QCoro::Task<> runJob(QUuid jobID, bool appIsActive);
    QCoro::Task<Result<QString>> incidentFolderID(QUuid incidentID, QString folderName);
    QCoro::Task<Result<QString>> resolveFolder(QString key, std::function<QCoro::Task<Result<QString>>()> request,
                                               std::function<void(const QString &)> store);
    QCoro::Task<Result<QString>> findOrCreateFolder(QString name, std::optional<QString> parentID);
    Result<Source> makeSource(const QUuid &jobID);
    // The local file whose bytes the job sends: the block, or the route log's frozen snapshot.
    std::optional<QString> localFile(const UploadJob &job) const;
    QCoro::Task<> handleResponse(QUuid jobID, int status, QByteArray body);
    // Drive reported the upload complete: done only when what it stores matches the local file.
    QCoro::Task<> verifyUpload(QUuid jobID, StoredFile stored, bool answerOfStatusQuery);
    // Before a job that may have created its Drive file in an interrupted attempt opens a session
    // that creates one: a file of its name in the folder is adopted as the job's file. True when
    // that file already holds the source's bytes and the job was marked done.
    QCoro::Task<Result<bool>> adoptFileInDrive(QUuid jobID, QString folderID, QString sourcePath);
    void handleError(const QUuid &jobID, const Failure &error);
    QNetworkAccessManager &network();

    UploadCoordinatorServices m_services;
    UploadQueueFile m_queueFile;
    UploadParts m_parts;
    QNetworkAccessManager *m_network = nullptr;
    std::unique_ptr<DriveAPI> m_drive;
    UploadQueueState m_state;
    QSet<QUuid> m_running;
    bool m_isProcessing = false;
    // Reconciliations waiting for the agent's answer: what they find is not published yet.
    int m_reconciling = 0;
    bool m_needsAnotherPass = false;
    std::optional<UploadBlock> m_blockedReason;
    QHash<QString, std::shared_ptr<FolderLookup>> m_folderTasks;
    QTimer *m_retryTimer = nullptr;
    std::optional<QString> m_saveProblem;
    struct Unverified {
        Incident incident;
        std::optional<IncidentChunk> chunk;  // nothing: the route log
    };
    QList<Unverified> m_unverified;
    std::optional<QDateTime> m_verifyNotBefore;
    qint64 m_verifyFailures = 0;
    // The blocks being written, by file path, whether or not they stream.
    QHash<QString, std::shared_ptr<StreamingUpload>> m_streams;
    bool m_streamingEnabled = true;
};

} // namespace quedra

Q_DECLARE_METATYPE(quedra::UploadSnapshot)
