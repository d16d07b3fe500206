#pragma once

#include <QString>
#include <QStringList>

// One program run to the end, timed from start to exit, with the peak resident memory the kernel
// recorded for it alone.
struct ChildRun {
    bool ok = false;           // started and exited with 0
    QString error;
    double wallSeconds = 0;
    qint64 peakResidentBytes = 0;
};

ChildRun runChild(const QString &program, const QStringList &arguments);
