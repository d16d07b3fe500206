/*
 * Assembles the upload machinery and runs it on one thread of its own, while the status and the
 * network monitor stay on the thread that made the pipeline. Calls go in through m_context,
 * blocking where a result or finished setup is needed and queued elsewhere; snapshots and problem
 * texts come back as queued calls. Transfer results pass from the transfer through its uploads
 * adapter to the coordinator. Construction, start and teardown each depend on their order.
 */
#include "uploads/UploadPipeline.h"

#include "account/GoogleOAuth.h"
#include "account/GoogleTokenStore.h"
#include "account/TokenKeychain.h"
#include "uploads/BackgroundTransfer.h"
#include "uploads/BackgroundTransferUploads.h"
#include "uploads/TokenStoreCredentials.h"
#include "uploads/UploadCoordinator.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QUrlQuery>

namespace quedra {

UploadPipeline::UploadPipeline(UploadPipelineOptions options, IncidentStore &incidents, UploadStatus &status,
                               QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_incidents(incidents), m_status(status)
{
    // Queued connections copy their arguments between threads, which needs the type registered.
    qRegisterMetaType<UploadSnapshot>();
    m_thread.setObjectName(QStringLiteral("upload.coordinator"));
    // Has no parent, because Qt does not move an object with a parent to another thread. It
    // becomes the parent of the objects made on the upload thread.
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    m_thread.start();

    // Blocks until everything is built, so the connections below find valid pointers. The objects
    // are made inside the call so that they belong to the upload thread.
    onThread([this] {
        auto *network = new QNetworkAccessManager(m_context);
        m_network = network;
        m_oauth = std::make_unique<GoogleOAuth>(*network, m_options.info, m_options.endpoints);
        m_tokenStore = new GoogleTokenStore(*m_oauth, TokenKeychain::createDefault(m_options.dataDirectory), m_context);
        m_credentials = std::make_unique<TokenStoreCredentials>(*m_tokenStore);
        m_transfer = new BackgroundTransfer(BackgroundTransfer::Options::forAgent(m_options.agentEndpoint, m_options.agentProgram,
                                                                                m_options.launchReason),
                                            m_context);
        m_uploads = std::make_unique<BackgroundTransferUploads>(*m_transfer);
        // Takes references to the credentials and uploads created above, so both must outlive it.
        // The network counts as reachable until the monitor exists.
        m_coordinator = new UploadCoordinator(UploadCoordinatorServices{
            m_options.dataDirectory, m_incidents, *m_credentials, *m_uploads,
            BuildConfiguration::readGoogleClientID(m_options.info).has_value(),
            [this] { return m_monitor ? m_monitor->reachable() : true; }, [this] { return m_appIsActive.load(); },
            m_options.endpoints});
        m_coordinator->setParent(m_context);
        m_uploads->setCompletionHandler([this](QUuid job, qint64 task, std::optional<int> status, QByteArray body,
                                               std::optional<Failure> error) {
            m_coordinator->handleTaskCompletion(job, task, status, std::move(body), std::move(error));
        });
        m_uploads->setEventsDeliveredHandler([this] { handleBackgroundEvents(); });
        m_transfer->registerBackgroundProcessing([this](BackgroundProcessingTask task) {
            // Shared by the expiry handler and the settled callback. If time runs out first, the
            // task is reported as unfinished there, and the callback sees the flag and does not
            // report it a second time.
            auto expired = std::make_shared<std::atomic<bool>>(false);
            task.setExpirationHandler([this, task, expired]() mutable {
                expired->store(true);
                m_transfer->scheduleBackgroundProcessing();
                task.setTaskCompleted(false);
                emit backgroundRunFinished();
            });
            m_coordinator->whenSettled(std::chrono::seconds(25), [this, task, expired] {
                // A coroutine lambda without captures: its arguments are copied into the
                // coroutine's frame, whereas captures would vanish with the temporary lambda at
                // the first suspension.
                [](UploadPipeline *self, BackgroundProcessingTask task, std::shared_ptr<std::atomic<bool>> expired) -> QCoro::Task<> {
                    if (expired->load())
                        co_return;
                    // A further run is requested before this one is reported complete, so
                    // remaining jobs are not left without a wake-up.
                    if (self->m_coordinator->hasPendingWork())
                        co_await self->m_transfer->scheduleBackgroundProcessing();
                    task.setTaskCompleted(true);
                    emit self->backgroundRunFinished();
                }(this, task, expired);
            });
        });
        // Attached last, when both handlers are in place to receive what the transfer delivers.
        m_transfer->setDelegate(m_uploads.get());
    });
    connect(m_coordinator, &UploadCoordinator::published, this,
            [this](const UploadSnapshot &snapshot) { m_status.apply(snapshot); }, Qt::QueuedConnection);
    // The agent and the keychain change on the upload thread; the status is read on this one.
    connect(m_transfer, &BackgroundTransfer::unreachableReasonChanged, this, [this](const QString &reason) {
        m_status.setProblemText(UploadStatus::ProblemSource::transferAgent, reason);
    }, Qt::QueuedConnection);
    connect(m_tokenStore, &GoogleTokenStore::keychainErrorChanged, m_tokenStore, [this] {
        // Runs on the upload thread, where the text is read; only the copy crosses to the status's
        // thread.
        QMetaObject::invokeMethod(this, [this, text = m_tokenStore->keychainErrorText()] {
            m_status.setProblemText(UploadStatus::ProblemSource::keychain, text);
        }, Qt::QueuedConnection);
    });

    std::unique_ptr<NetworkPathSource> pathSource = m_options.networkPathSource ? m_options.networkPathSource()
                                                                                : std::make_unique<SystemNetworkPathSource>();
    // Created after the coordinator because its callback uses it, and for the same reason
    // destroyed first.
    m_monitor = std::make_unique<NetworkMonitor>(std::move(pathSource),
                                                 [this] { m_coordinator->kick(); });
    connect(m_monitor.get(), &NetworkMonitor::reachabilityChanged, &m_status, &UploadStatus::setNetworkReachable);
}

UploadPipeline::~UploadPipeline()
{
    m_monitor.reset();
    onThread([this] {
        // The transfer must stop calling the adapter before the adapter goes. From here on users
        // are deleted before what they use: the coordinator before uploads and credentials, the
        // token store before the OAuth client, that before its network manager.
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
    m_thread.quit();
    // A QThread must have finished before it is destroyed, and m_thread is a member.
    m_thread.wait();
}

// The caller waits until the work is done, so the work may capture its locals by reference.
// Calling this from the upload thread itself would deadlock.
void UploadPipeline::onThread(const std::function<void()> &work)
{
    QMetaObject::invokeMethod(m_context, work, Qt::BlockingQueuedConnection);
}

UploadScheduler &UploadPipeline::scheduler()
{
    return *m_coordinator;
}

void UploadPipeline::start()
{
    QMetaObject::invokeMethod(m_context, [this] { m_transfer->start(); }, Qt::QueuedConnection);
    m_monitor->start();
    m_coordinator->reconcileAfterLaunch(m_incidents.incidents());
}

void UploadPipeline::scheduleBackgroundProcessing()
{
    QMetaObject::invokeMethod(m_context, [this] { m_transfer->scheduleBackgroundProcessing(); }, Qt::QueuedConnection);
}

void UploadPipeline::handleBackgroundEvents()
{
    // The agent hears that the events were handled only once every delivered result is applied and
    // the work that follows from them (a route log re-armed meanwhile) is finished.
    m_coordinator->whenSettled(std::chrono::seconds(20), [this] {
        // Taking the handler out means it is called once; there may be none, and the signal is
        // sent either way.
        if (auto done = m_transfer->takeSystemCompletionHandler())
            done();
        emit backgroundRunFinished();
    });
}

// Returns an empty text on success and the error's description otherwise. The calling thread is
// blocked throughout, and authorize runs on the upload thread, so it must not wait for the
// caller's event loop.
QString UploadPipeline::signIn(const std::function<QUrl(const QUrl &)> &authorize)
{
    const auto clientID = BuildConfiguration::readGoogleClientID(m_options.info);
    if (!clientID)
        return DriveError::notConfigured().description();
    QString outcome;
    onThread([&] {
        const QString verifier = GoogleOAuth::randomURLSafeString(32);
        const QString state = GoogleOAuth::randomURLSafeString(16);
        // Only the challenge goes into the URL. The verifier stays here until exchangeCode sends
        // it, which ties the code to this sign-in.
        const QUrl redirect = authorize(m_oauth->authorizationURL(*clientID, GoogleOAuth::codeChallenge(verifier), state));
        const QUrlQuery answer(redirect);
        if (answer.hasQueryItem(QStringLiteral("error"))) {
            outcome = DriveError::oauth(answer.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded)).description();
            return;
        }
        // A redirect without a state, such as an empty URL, also ends here and is reported as
        // cancelled.
        if (answer.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded) != state) {
            outcome = DriveError::cancelled().description();
            return;
        }
        const QString code = answer.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
        // Waits here on the pipeline's own loop: nothing else runs on this thread during a sign-in.
        std::optional<Result<GoogleTokens>> tokens;
        // The coroutine writes into this frame's tokens by reference, which holds because the loop
        // below does not leave before they are set.
        [](GoogleOAuth &oauth, QString code, QString verifier, QString clientID,
           std::optional<Result<GoogleTokens>> &into) -> QCoro::Task<> {
            into.emplace(co_await oauth.exchangeCode(code, verifier, clientID));
        }(*m_oauth, code, verifier, *clientID, tokens);
        while (!tokens)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (!*tokens) {
            outcome = tokens->failure().description();
            return;
        }
        // A separate flag is needed: an empty notKept means success as well as not finished yet.
        bool saved = false;
        std::optional<KeychainError> notKept;
        [](GoogleTokenStore &store, GoogleTokens value, bool &done, std::optional<KeychainError> &error) -> QCoro::Task<> {
            std::optional<GoogleTokens> tokens(std::move(value));
            error = co_await store.saveTokens(tokens);
            done = true;
        }(*m_tokenStore, tokens->value(), saved, notKept);
        while (!saved)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // Tokens that the next start will not find are no sign-in.
        if (notKept)
            outcome = notKept->description();
    });
    // Jobs may have been waiting for an account, so the queue is started at once.
    if (outcome.isEmpty())
        m_coordinator->kick();
    return outcome;
}

} // namespace quedra
