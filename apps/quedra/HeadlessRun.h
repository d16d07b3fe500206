#pragma once

#include <QObject>
#include <QTextStream>

#include <optional>

namespace quedra {

class AppServices;

// The app without a window: records for a while when asked, lets the upload queue drain, reports
// the state and quits with an exit code.
class HeadlessRun : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::optional<int> recordForSeconds;
        int uploadWaitSeconds = 600;
    };

    HeadlessRun(AppServices &services, Options options, QObject *parent = nullptr);

    void start();

private:
    void beginRecordingWhenRunning();
    void finishRecording();
    void waitForUploadsThenQuit(int exitCode);
    void quit(int exitCode);

    AppServices &m_services;
    Options m_options;
    bool m_recordingStarted = false;
    bool m_finishing = false;
    bool m_uploadsPublished = false;
};

} // namespace quedra
