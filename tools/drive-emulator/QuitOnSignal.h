#pragma once

#include <QObject>

class QSocketNotifier;

namespace quedra::emulator {

// Turns SIGINT, SIGTERM and SIGHUP into a clean QCoreApplication::quit(), so
// that a temporary data directory is removed when a test stops the process.
class QuitOnSignal : public QObject {
    Q_OBJECT
public:
    explicit QuitOnSignal(QObject *parent = nullptr);

private:
    static void handle(int signal);
    static int s_pipe[2];
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace quedra::emulator
