/*
 * Carries out the launch steps of the upload side and answers the agent's background launches.
 * Work on the transfer client is posted to the upload engine, so calls made here only queue it and
 * return before it has run. Incidents go from the store to the coordinator for reconciliation.
 * Both kinds of background launch end in backgroundRunFinished, which tells the process that it
 * may exit.
 */
#include "AppDelegate.h"

#include "UploadEngine.h"

#include "storage/IncidentStore.h"
#include "uploads/BackgroundTransfer.h"
#include "uploads/BackgroundTransferUploads.h"
#include "uploads/UploadCoordinator.h"

#include <QCoroTask>

#include <atomic>

namespace quedra {
namespace {

// How long a background processing run may work before it reports, as the agent grants it.
constexpr std::chrono::seconds kBackgroundProcessingBudget{25};

} // namespace

AppDelegate::AppDelegate(UploadEngine &uploads, IncidentStore &incidents, QString bundleIdentifier, QObject *parent)
    : QObject(parent), m_uploads(uploads), m_incidents(incidents), m_bundleIdentifier(std::move(bundleIdentifier))
{
    // Queued, so the signal is passed on from this object's event loop and not from inside the
    // engine's emit, whichever thread that runs on.
    connect(&m_uploads, &UploadEngine::backgroundEventsHandled, this, &AppDelegate::backgroundRunFinished,
            Qt::QueuedConnection);
}

QString AppDelegate::backgroundSessionIdentifier(const QString &bundleIdentifier)
{
    return bundleIdentifier + QStringLiteral(".uploads.session");
}

bool AppDelegate::didFinishLaunching()
{
    m_uploads.post([this] {
        m_uploads.transfer().start();
    });
    m_uploads.networkMonitor().start();
    registerBackgroundProcessing();
    // The returned task is dropped: a QCoro task starts running at the call, so the request has
    // reached the coordinator by the time this returns.
    reconcileAfterLaunch();
    return true;
}

QCoro::Task<> AppDelegate::reconcileAfterLaunch()
{
    // Posted to the coordinator, which applies it in order with everything else asked of it.
    m_uploads.coordinator().reconcileAfterLaunch(m_incidents.incidents());
    // Nothing is awaited; this keyword is what makes the function a coroutine and gives the caller
    // a finished task. Finished means handed over, not reconciled.
    co_return;
}

void AppDelegate::scheduleBackgroundProcessing()
{
    // A run could upload nothing in a build without Drive: asking would start the agent for nothing.
    if (!m_uploads.isDriveConfigured())
        return;
    m_uploads.post([this] { m_uploads.transfer().scheduleBackgroundProcessing(); });
}

void AppDelegate::registerBackgroundProcessing()
{
    m_uploads.post([this] {
        m_uploads.transfer().registerBackgroundProcessing([this](BackgroundProcessingTask task) {
            // Shared by the expiration handler and the settled callback, which each hold a copy
            // and can outlive this handler's scope.
            auto expired = std::make_shared<std::atomic<bool>>(false);
            task.setExpirationHandler([this, task, expired]() mutable {
                expired->store(true);
                m_uploads.transfer().scheduleBackgroundProcessing();
                task.setTaskCompleted(false);
                emit backgroundRunFinished();
            });
            m_uploads.coordinator().whenSettled(kBackgroundProcessingBudget, [this, task, expired] {
                // A lambda without captures, given its values as parameters: those are copied into
                // the coroutine frame, while captures would die with the enclosing callback at the
                // first suspension.
                [](AppDelegate *self, BackgroundProcessingTask task,
                   std::shared_ptr<std::atomic<bool>> expired) -> QCoro::Task<> {
                    // An expired run has already been rescheduled and reported as failed by the
                    // handler above.
                    if (expired->load())
                        co_return;
                    const UploadCoordinator &coordinator = self->m_uploads.coordinator();
                    const auto blocked = coordinator.blockedBy();
                    // Asks for another run only if one could make progress. Pending work with no
                    // block, or a block that passes by itself, is rescheduled; pending work that
                    // waits for the user is not.
                    if (coordinator.hasPendingWork() && !(blocked && needsTheUser(*blocked)))
                        co_await self->m_uploads.transfer().scheduleBackgroundProcessing();
                    task.setTaskCompleted(true);
                    emit self->backgroundRunFinished();
                }(this, task, expired);
            });
        });
    });
}

void AppDelegate::handleEventsForBackgroundSession(const QString &identifier, std::function<void()> completion)
{
    if (identifier != backgroundSessionIdentifier(m_bundleIdentifier)) {
        completion();
        emit backgroundRunFinished();
        return;
    }
    m_uploads.post([this, completion = std::move(completion)]() mutable {
        m_uploads.transfer().setSystemCompletionHandler(std::move(completion));
    });
}

} // namespace quedra
