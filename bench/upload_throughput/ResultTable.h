#pragma once

#include "UploadOutcome.h"

#include <QList>
#include <QString>

#include <optional>

// One upload of one client in one round, with the check of what the emulator stored.
struct ClientUpload {
    UploadOutcome outcome;
    QString checkProblem; // empty when the stored file matched
    bool sha256Compared = false;

    bool succeeded() const { return outcome.succeeded() && checkProblem.isEmpty(); }
};

struct Round {
    bool agentFirst = true;
    ClientUpload agent;
    ClientUpload curl;
};

// Everything the benchmark prints at the end.
struct BenchmarkReport {
    qint64 fileBytes = 0;
    QString emulatorURL;
    QString curlVersion;
    QString sha256Policy; // how often SHA-256 was compared, in words
    QList<Round> rounds;
    std::optional<qint64> agentPeakBytes;
    std::optional<qint64> emulatorPeakBytes;
    std::optional<qint64> curlLargestPeakBytes;

    bool allSucceeded() const;
};

void printReport(const BenchmarkReport &report);
