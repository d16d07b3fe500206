#include "HeadlessRun.h"

#include "AppComposition.h"
#include "HeadlessReport.h"
#include "OrderlyExit.h"
#include "UploadEngine.h"

#include "core/AppModel.h"
#include "platform/TerminationSignals.h"
#include "uploads/UploadCoordinator.h"
#include "uploads/UploadStatus.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QTimer>

#include <cstdio>

namespace quedra {

HeadlessRun::HeadlessRun(AppComposition &services, Options options, QObject *parent)
    : QObject(parent), m_services(services), m_options(options)
{
}

void HeadlessRun::start()
{
    AppModel &model = m_services.model();
    m_signals = new TerminationSignals(this);
    m_exit = new OrderlyExit(m_services, this);
    connect(m_signals, &TerminationSignals::received, this, &HeadlessRun::stop);
    connect(&model, &AppModel::phaseChanged, this, &HeadlessRun::announceRecording);
    connect(&m_services.capture(), &CaptureEngine::recordingError, this,
            [](const QString &text) { std::fprintf(stderr, "Recording error: %s\n", qPrintable(text)); });

    if (!m_options.recordForSeconds && m_options.uploadWaitSeconds) {
        waitForUploadsThenQuit(std::chrono::seconds(*m_options.uploadWaitSeconds));
        return;
    }
    if (m_options.recordForSeconds) {
        connect(&m_services.capture(), &CaptureEngine::stateChanged, this, [this](const SessionState &state, bool) {
            if (state.kind == SessionState::Kind::running)
                beginRecordingWhenRunning();
            else if (state.kind == SessionState::Kind::failed && !m_recordingStarted) {
                std::fprintf(stderr, "The cameras did not start: %s\n", qPrintable(state.message));
                quit(1);
            }
        });
    }
    std::fputs(m_options.recordForSeconds ? "" : "Running as a service; stop with SIGTERM or Ctrl-C.\n", stdout);
    std::fflush(stdout);
    // A device without a screen has no onboarding to walk: its permissions come from the command
    // line, and positions are wanted from the first recording on.
    if (!model.hasCompletedOnboarding())
        model.completeOnboarding();
    // A recording that was running when the last run died resumes as soon as the cameras run.
    m_services.capture().startSession();
    announceRecording();
}

void HeadlessRun::announceRecording()
{
    AppModel &model = m_services.model();
    if (model.phase() != AppModel::RecorderPhase::recording || m_options.recordForSeconds)
        return;
    std::fprintf(stdout, "Recording incident %s\n", qPrintable(uuidText(*model.activeIncidentID())));
    std::fflush(stdout);
}

void HeadlessRun::openLink(const QUrl &url)
{
    AppModel &model = m_services.model();
    if (url.scheme() != QLatin1String("quedra") || url.host() != QLatin1String("qd") || m_stopping)
        return;
    if (model.cameraAccess() != AppModel::CameraAccess::authorized) {
        std::fputs("Permite el acceso a la cámara en la configuración del sistema para grabar.\n", stderr);
        return;
    }
    if (model.phase() != AppModel::RecorderPhase::recording)
        model.startRecording(false);
    if (const auto alert = model.alertMessage())
        std::fprintf(stderr, "%s\n", qPrintable(*alert));
}

void HeadlessRun::beginRecordingWhenRunning()
{
    if (m_recordingStarted)
        return;
    m_recordingStarted = true;
    AppModel &model = m_services.model();
    model.startRecording(false);
    if (model.phase() != AppModel::RecorderPhase::recording) {
        std::fprintf(stderr, "%s\n", qPrintable(model.alertMessage().value_or(QStringLiteral("Recording did not start."))));
        quit(1);
        return;
    }
    std::fprintf(stdout, "Recording incident %s for %d s\n", qPrintable(uuidText(*model.activeIncidentID())),
                 *m_options.recordForSeconds);
    std::fflush(stdout);
    QTimer::singleShot(std::chrono::seconds(*m_options.recordForSeconds), this, &HeadlessRun::finishRecording);
}

void HeadlessRun::finishRecording()
{
    if (m_finishing || m_stopping)
        return;
    m_finishing = true;
    m_services.model().endIncident();
    // The completion runs once the last block was reported and added to its incident.
    m_services.capture().finishCurrentSegment([this] {
        waitForUploadsThenQuit(std::chrono::seconds(m_options.uploadWaitSeconds.value_or(kDefaultUploadWait.count())));
    });
}

void HeadlessRun::stop()
{
    if (m_stopping || m_quitting)
        return;
    m_stopping = true;
    std::fputs("Stopping: closing the open block.\n", stdout);
    std::fflush(stdout);
    // Blocks are in the agent's hands once the coordinator has nothing under way; what remains
    // waiting is the agent's or the next start's.
    m_exit->begin([this] { quit(0); });
}

std::function<void()> HeadlessRun::onMainThread(std::function<void()> work)
{
    // Called on the coordinator's thread, possibly after this run is gone: only the main thread,
    // where the run lives and dies, may look at the pointer.
    return [self = QPointer<HeadlessRun>(this), work = std::move(work)] {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, work] {
            if (self)
                work();
        }, Qt::QueuedConnection);
    };
}

void HeadlessRun::waitForUploadsThenQuit(std::chrono::milliseconds budget)
{
    if (std::exchange(m_waitingForUploads, true))
        return;
    const QDeadlineTimer deadline(budget);
    // Everything asked of the coordinator before now (the last block, reconciliation at launch)
    // is applied and published before it reports settled.
    m_services.uploads().coordinator().whenSettled(budget, onMainThread([this, deadline] {
        quitWhenUploadsRest(std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0)));
    }));
}

void HeadlessRun::quitWhenUploadsRest(std::chrono::milliseconds budget)
{
    const UploadStatus &status = m_services.uploadStatus();
    const auto resting = [&status] { return !status.hasPendingUploads() || status.blockedReason().has_value(); };
    if (resting() || budget.count() == 0) {
        quit(0);
        return;
    }
    // Jobs now in the agent's hands finish there; their results arrive as status changes.
    connect(&status, &UploadStatus::changed, this, [this, resting] {
        if (resting())
            quit(0);
    });
    QTimer::singleShot(budget, this, [this] { quit(0); });
}

void HeadlessRun::quit(int exitCode)
{
    if (m_quitting)
        return;
    m_quitting = true;
    std::fputs(qPrintable(headlessReport(m_services.model(), m_services.environment().paths, m_services.uploadStatus(),
                                         m_services.info(), m_services.positionOrigin())),
               stdout);
    std::fflush(stdout);
    QCoreApplication::exit(exitCode);
}

} // namespace quedra
