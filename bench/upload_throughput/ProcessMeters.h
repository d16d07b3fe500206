#pragma once

#include <QtGlobal>

#include <optional>

// Resource readings of processes, from /proc and getrusage. Nothing when unreadable.

// Peak resident set size (VmHWM) of a running process, in bytes.
std::optional<qint64> peakResidentBytes(qint64 pid);

// User plus system CPU time a running process has used so far, in seconds.
std::optional<double> cpuSeconds(qint64 pid);

// What the children this process has already reaped used, summed (CPU) or at most (memory).
struct ReapedChildrenUsage {
    double cpuSeconds = 0;
    qint64 largestPeakResidentBytes = 0;
};
ReapedChildrenUsage reapedChildrenUsage();
