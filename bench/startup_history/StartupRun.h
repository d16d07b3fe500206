#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// One start of the app to its exit: how long until its report was out, how long until it had exited,
// its own peak resident memory, and what it printed.
struct StartupRun {
    bool ok = false; // started and exited with 0
    QString error;
    double secondsToReport = 0;
    double secondsToExit = 0;
    double cpuSeconds = 0; // user and system time of all its threads
    qint64 peakResidentBytes = 0;
    QByteArray output;
};

// `environment` replaces (or adds) those variables of this process's environment; stderr goes to
// `errorFile`.
StartupRun runStartup(const QString &program, const QStringList &arguments, const QMap<QByteArray, QByteArray> &environment,
                      const QString &errorFile);
