#include "platform/SessionUmask.h"

#include <QFile>
#include <QRegularExpression>

#include <atomic>

#include <sys/stat.h>

namespace quedra {
namespace {

// -1 until recorded.
std::atomic<int> g_sessionUmask{-1};

// The current umask from /proc, which reads it without setting it (other threads may be creating files).
mode_t currentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        static const QRegularExpression line(QStringLiteral("^Umask:\\s*([0-7]+)$"),
                                             QRegularExpression::MultilineOption);
        const QRegularExpressionMatch match = line.match(QString::fromLatin1(status.readAll()));
        bool ok = false;
        const uint mask = match.captured(1).toUInt(&ok, 8);
        if (match.hasMatch() && ok)
            return mode_t(mask & 0777);
    }
    return 022; // what a session without /proc most likely has
}

} // namespace

void recordSessionUmask()
{
    const mode_t current = ::umask(077);
    ::umask(current);
    g_sessionUmask = int(current);
}

mode_t sessionUmask()
{
    const int recorded = g_sessionUmask;
    return recorded >= 0 ? mode_t(recorded) : currentUmask();
}

} // namespace quedra
