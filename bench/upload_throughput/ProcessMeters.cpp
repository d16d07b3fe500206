/*
 * Takes readings in two ways: running processes by pid from procfs text, finished children from
 * getrusage. The pid readers share procFile() and give nullopt when the file or the expected field
 * is missing, while a failed getrusage gives zeros.
 */
#include "ProcessMeters.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <sys/resource.h>
#include <unistd.h>

namespace {

std::optional<QByteArray> procFile(qint64 pid, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    // Zero or less is no process id, so no path is opened for it.
    if (pid <= 0 || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // procfs reports a file size of 0, so the text is read to its end, not by size.
    return file.readAll();
}

double seconds(const timeval &time)
{
    return double(time.tv_sec) + double(time.tv_usec) / 1e6;
}

} // namespace

std::optional<qint64> peakResidentBytes(qint64 pid)
{
    const auto status = procFile(pid, "status");
    if (!status)
        return std::nullopt;
    for (const QByteArray &line : status->split('\n')) {
        if (!line.startsWith("VmHWM:"))
            continue;
        // "VmHWM:     12345 kB"
        bool ok = false;
        // Drops the six-character label and the padding, then takes the first word: 12345 from the
        // sample line, returned as 12345 * 1024 = 12641280 bytes.
        const qint64 kibibytes = line.mid(6).trimmed().split(' ').value(0).toLongLong(&ok);
        if (ok)
            return kibibytes * 1024;
    }
    return std::nullopt;
}

std::optional<double> cpuSeconds(qint64 pid)
{
    const auto stat = procFile(pid, "stat");
    if (!stat)
        return std::nullopt;
    // The command name may hold spaces and parentheses; the fields start after its last ')'.
    // After it come state (field 3) ... utime (14) and stime (15).
    const qsizetype nameEnd = stat->lastIndexOf(')');
    if (nameEnd < 0)
        return std::nullopt;
    // Skipping ") " puts field 3 at index 0, which is why 3 is subtracted below: utime lands at
    // 11, stime at 12.
    const QList<QByteArray> fields = stat->mid(nameEnd + 2).split(' ');
    constexpr int kUserTimeIndex = 14 - 3;
    constexpr int kSystemTimeIndex = 15 - 3;
    if (fields.size() <= kSystemTimeIndex)
        return std::nullopt;
    // The kernel counts these fields in clock ticks: at 100 per second, 250 + 50 ticks are 3 s.
    const double ticksPerSecond = double(::sysconf(_SC_CLK_TCK));
    return (fields[kUserTimeIndex].toDouble() + fields[kSystemTimeIndex].toDouble()) / ticksPerSecond;
}

ReapedChildrenUsage reapedChildrenUsage()
{
    rusage usage{};
    if (::getrusage(RUSAGE_CHILDREN, &usage) != 0)
        return {};
    // Linux reports ru_maxrss in KiB.
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), qint64(usage.ru_maxrss) * 1024};
}
