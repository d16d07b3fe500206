/*
 * Carries SIGTERM and SIGINT out of signal context: the handler writes the signal number as one
 * byte into a pipe, and a notifier drains the pipe and emits each byte as `received`. The pipe and
 * the claim flag belong to the process, not to an instance. The pipe is never closed, because the
 * handlers outlive the object and still write to it.
 */
#include "platform/TerminationSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace quedra {
namespace {

// A signal handler may only write to a pipe; the notifier reads it on the Qt thread.
int s_pipe[2] = {-1, -1};
std::atomic<bool> s_claimed{false};

void writeSignal(int signalNumber)
{
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // write() may change errno, which the interrupted code could be about to read.
    const int saved = errno;
    [[maybe_unused]] const auto written = ::write(s_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    if (s_claimed.exchange(true))
        return;
    // A later instance reuses the pipe. O_NONBLOCK lets the drain loop end on an empty pipe and
    // keeps the handler from blocking on a full one.
    if (s_pipe[0] < 0 && ::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        s_claimed = false;
        return;
    }
    m_notifier = new QSocketNotifier(s_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        while (::read(s_pipe[0], &byte, 1) == 1)
            emit received(byte);
    });
    struct sigaction action = {};
    action.sa_handler = &writeSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : {SIGTERM, SIGINT})
        ::sigaction(signalNumber, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    // An instance that was refused has no notifier and must not release the claim of the one that
    // listens.
    if (m_notifier)
        s_claimed = false;
}

} // namespace quedra
