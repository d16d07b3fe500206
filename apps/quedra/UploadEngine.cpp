/*
 * Builds the upload objects on a thread of their own, wires them together and takes them down
 * again. The constructor starts the thread, creates the objects there through the blocking
 * onThread(), then connects their signals to the status object. Results travel from the transfer
 * through m_uploads into the coordinator, whose published snapshots go on to the status. Later
 * objects are handed references to earlier ones, so the destructor works backwards through them.
 */
#include "UploadEngine.h"

#include "account/GoogleOAuth.h"
#include "account/GoogleTokenStore.h"
#include "uploads/BackgroundTransferUploads.h"
#include "uploads/TokenStoreCredentials.h"
#include "uploads/UploadCoordinator.h"

#include <QMetaObject>
#include <QNetworkAccessManager>

namespace quedra {
namespace {

// How long a background-events launch may work before it reports, as the agent grants it.
constexpr std::chrono::seconds kBackgroundEventsBudget{20};

} // namespace

UploadEngine::UploadEngine(UploadEngineParts parts, IncidentStore &incidents, UploadStatus &status, QObject *parent)
    : QObject(parent)
{
    // A queued connection stores its arguments by meta type, so the snapshot type is registered
    // before published is connected.
    qRegisterMetaType<UploadSnapshot>();
    m_driveConfigured = BuildConfiguration::readGoogleClientID(parts.info).has_value();
    m_thread.setObjectName(QStringLiteral("upload.coordinator"));
    // Has no parent, because QObject refuses to move an object with a parent to another thread.
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    m_thread.start();

    // Blocks until the lambda has run: the locals it captures by reference outlive it, and the
    // member pointers are set when the connects below read them.
    onThread([&] {
        m_network = new QNetworkAccessManager(m_context);
        m_oauth = std::make_unique<GoogleOAuth>(*m_network, parts.info, parts.endpoints);
        m_tokenStore = new GoogleTokenStore(*m_oauth, parts.makeKeychain(), m_context);
        m_credentials = std::make_unique<TokenStoreCredentials>(*m_tokenStore);
        m_transfer = new BackgroundTransfer(parts.transfer, m_context);
        m_uploads = std::make_unique<BackgroundTransferUploads>(*m_transfer);
        m_coordinator = new UploadCoordinator(UploadCoordinatorServices{
            parts.dataDirectory, incidents, *m_credentials, *m_uploads,
            m_driveConfigured,
            [this] { return m_monitor ? m_monitor->reachable() : true; }, [this] { return m_appIsActive.load(); },
            parts.endpoints});
        m_coordinator->setParent(m_context);
        m_uploads->setCompletionHandler([this](QUuid job, qint64 task, std::optional<int> status, QByteArray body,
                                               std::optional<Failure> error) {
            m_coordinator->handleTaskCompletion(job, task, status, std::move(body), std::move(error));
        });
        m_uploads->setEventsDeliveredHandler([this] {
            // The agent hears that the events were handled only once every delivered result is
            // applied and the work that follows from them (a route log re-armed meanwhile) is done.
            m_coordinator->whenSettled(kBackgroundEventsBudget, [this] {
                if (auto done = m_transfer->takeSystemCompletionHandler())
                    done();
                emit backgroundEventsHandled();
            });
        });
        // Set last, so that a result passed on by the delegate finds both handlers and the
        // coordinator in place.
        m_transfer->setDelegate(m_uploads.get());
    });
    connect(m_coordinator, &UploadCoordinator::published, &status, &UploadStatus::apply, Qt::QueuedConnection);
    // The agent and the keychain change on the upload thread; the status is read on this one.
    connect(m_transfer, &BackgroundTransfer::unreachableReasonChanged, &status, [&status](const QString &reason) {
        status.setProblemText(UploadStatus::ProblemSource::transferAgent, reason);
    }, Qt::QueuedConnection);
    // With the token store as receiver, the lambda runs on the upload thread and reads the error
    // text there; only the captured text crosses to the status.
    connect(m_tokenStore, &GoogleTokenStore::keychainErrorChanged, m_tokenStore, [this, &status] {
        QMetaObject::invokeMethod(&status, [&status, text = m_tokenStore->keychainErrorText()] {
            status.setProblemText(UploadStatus::ProblemSource::keychain, text);
        }, Qt::QueuedConnection);
    });

    // Made after the coordinator, because its callback dereferences m_coordinator.
    m_monitor = std::make_unique<NetworkMonitor>(std::move(parts.networkPathSource), [this] { m_coordinator->kick(); });
    connect(m_monitor.get(), &NetworkMonitor::reachabilityChanged, &status, &UploadStatus::setNetworkReachable);
}

UploadEngine::~UploadEngine()
{
    // Goes first, since its callback uses the coordinator deleted below.
    m_monitor.reset();
    onThread([this] {
        // Cleared before m_uploads goes, or the transfer would keep a dangling delegate.
        m_transfer->setDelegate(nullptr);
        delete m_coordinator;
        m_uploads.reset();
        delete m_transfer;
        m_credentials.reset();
        delete m_tokenStore;
        m_oauth.reset();
        delete m_network;
        delete m_context;
    });
    // A QThread must not be destroyed while it runs, so its loop is ended and joined before the
    // members go.
    m_thread.quit();
    m_thread.wait();
}

// Returns at once. The work may run after the caller has returned, so it must not capture the
// caller's locals by reference.
void UploadEngine::post(std::function<void()> work)
{
    QMetaObject::invokeMethod(m_context, std::move(work), Qt::QueuedConnection);
}

// Must not be called from the upload thread: a blocking queued call to one's own thread deadlocks.
void UploadEngine::onThread(const std::function<void()> &work)
{
    QMetaObject::invokeMethod(m_context, work, Qt::BlockingQueuedConnection);
}

} // namespace quedra
