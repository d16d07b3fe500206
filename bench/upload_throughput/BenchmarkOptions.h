#pragma once

#include "Checked.h"

#include <QString>

class QCoreApplication;

enum class Sha256Check { firstRound, everyRound, never };

struct BenchmarkOptions {
    qint64 fileBytes = qint64(1024) * 1024 * 1024;
    int rounds = 3;
    QString emulatorProgram;
    QString agentProgram;
    QString curlProgram;
    Sha256Check sha256Check = Sha256Check::firstRound;
    QString workParent; // the temporary directory is made inside it

    bool checksSha256InRound(int round) const
    {
        return sha256Check == Sha256Check::everyRound || (sha256Check == Sha256Check::firstRound && round == 0);
    }
};

// Handles --help itself (prints and exits).
Checked<BenchmarkOptions> parseBenchmarkOptions(const QCoreApplication &app);
