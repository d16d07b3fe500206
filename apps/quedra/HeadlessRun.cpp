#include "HeadlessRun.h"

#include "AppServices.h"
#include "HeadlessReport.h"
#include "uploads/UploadCoordinator.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <cstdio>

namespace quedra {

HeadlessRun::HeadlessRun(AppServices &services, Options options, QObject *parent)
    : QObject(parent), m_services(services), m_options(options)
{
}

void HeadlessRun::start()
{
    connect(&m_services.uploadStatus(), &UploadStatus::changed, this, [this] { m_uploadsPublished = true; });
    m_services.uploads().start();
    if (!m_options.recordForSeconds) {
        waitForUploadsThenQuit(0);
        return;
    }
    connect(&m_services.capture(), &CaptureEngine::stateChanged, this,
            [this](const SessionState &state, bool) {
                if (state.kind == SessionState::Kind::running)
                    beginRecordingWhenRunning();
                else if (state.kind == SessionState::Kind::failed && !m_recordingStarted) {
                    std::fprintf(stderr, "The cameras did not start: %s\n", qPrintable(state.message));
                    quit(1);
                }
            });
    connect(&m_services.capture(), &CaptureEngine::recordingError, this,
            [](const QString &text) { std::fprintf(stderr, "Recording error: %s\n", qPrintable(text)); });
    m_services.capture().startSession();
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
    std::fprintf(stdout, "Recording incident %s for %d s\n", qPrintable(model.activeIncidentID()->toString(QUuid::WithoutBraces).toUpper()),
                 *m_options.recordForSeconds);
    std::fflush(stdout);
    QTimer::singleShot(std::chrono::seconds(*m_options.recordForSeconds), this, &HeadlessRun::finishRecording);
}

void HeadlessRun::finishRecording()
{
    if (m_finishing)
        return;
    m_finishing = true;
    m_services.model().endIncident();
    // The completion runs once the last block was reported and added to its incident.
    m_services.capture().finishCurrentSegment([this] { waitForUploadsThenQuit(0); });
}

void HeadlessRun::waitForUploadsThenQuit(int exitCode)
{
    auto deadline = std::make_shared<QDeadlineTimer>(std::chrono::seconds(m_options.uploadWaitSeconds));
    auto *poll = new QTimer(this);
    // Nothing is known until the coordinator published once: reconciling with the agent comes
    // first and can take a while. After that, give it a moment to publish what the last block
    // queued before judging it idle.
    auto settled = std::make_shared<int>(0);
    connect(poll, &QTimer::timeout, this, [this, poll, deadline, settled, exitCode] {
        const UploadStatus &status = m_services.uploadStatus();
        const bool blocked = status.blockedReason().has_value();
        const bool idle = m_uploadsPublished && (!status.hasPendingUploads() || blocked);
        *settled = idle ? *settled + 1 : 0;
        if (*settled >= 4 || deadline->hasExpired()) {
            poll->stop();
            quit(exitCode);
        }
    });
    poll->start(500);
}

void HeadlessRun::quit(int exitCode)
{
    std::fputs(qPrintable(headlessReport(m_services.model(), m_services.paths(), m_services.uploadStatus(),
                                     m_services.info())), stdout);
    std::fflush(stdout);
    QCoreApplication::exit(exitCode);
}

} // namespace quedra
