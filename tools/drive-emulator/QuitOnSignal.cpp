/*
 * Carries a Unix signal into the Qt event loop through a pipe: the handler writes one byte, the
 * notifier wakes, empties the pipe and quits the application.
 */
#include "QuitOnSignal.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace quedra::emulator {

int QuitOnSignal::s_pipe[2] = {-1, -1};

QuitOnSignal::QuitOnSignal(QObject *parent) : QObject(parent)
{
    // On failure no handler gets installed, so the signals keep their previous effect.
    if (::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(s_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [] {
        char drained[16];
        // Ends because read returns -1 on an empty non-blocking pipe.
        while (::read(s_pipe[0], drained, sizeof drained) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = &QuitOnSignal::handle;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

void QuitOnSignal::handle(int)
{
    // A handler may only make async-signal-safe calls; write is one, quit() is not.
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(s_pipe[1], &byte, 1);
}

} // namespace quedra::emulator
