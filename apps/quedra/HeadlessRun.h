#pragma once

#include <QObject>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace quedra {

class AppComposition;
class TerminationSignals;

// The app without a window. Three ways to run it:
// - record for a while, end the incident, let its uploads finish, report and quit;
// - only let pending uploads finish (a time limit given), report and quit;
// - a device service (neither given): restores an interrupted recording, starts recording when
//   "quedra://qd" arrives, and on SIGTERM or SIGINT closes the open block, hands the uploads to
//   the agent, reports and exits 0. The incident stays open, so the next start resumes it.
class OrderlyExit;

class HeadlessRun : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::optional<int> recordForSeconds;
        std::optional<int> uploadWaitSeconds;
    };
    static constexpr std::chrono::seconds kDefaultUploadWait{600};
    HeadlessRun(AppComposition &services, Options options, QObject *parent = nullptr);

    void start();
    // A link for the app: "quedra://qd" starts a recording at once (there is no help to show).
    void openLink(const QUrl &url);

private:
    void announceRecording();
    void beginRecordingWhenRunning();
    void finishRecording();
    void stop();
    void waitForUploadsThenQuit(std::chrono::milliseconds budget);
    void quitWhenUploadsRest(std::chrono::milliseconds budget);
    void quit(int exitCode);
    std::function<void()> onMainThread(std::function<void()> work);

    AppComposition &m_services;
    Options m_options;
    TerminationSignals *m_signals = nullptr;
    OrderlyExit *m_exit = nullptr;
    bool m_recordingStarted = false;
    bool m_finishing = false;
    bool m_stopping = false;
    bool m_quitting = false;
    bool m_waitingForUploads = false;
};

} // namespace quedra
