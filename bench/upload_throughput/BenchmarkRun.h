#pragma once

#include "BenchmarkOptions.h"
#include "ResultTable.h"

#include <QCoroTask>

// One run: emulator and agent up, sign-in, test file, the rounds, the checks, the report.
// Gives the exit code: 0 when every upload arrived whole, 1 when one did not, 2 when the run
// could not be set up.
QCoro::Task<int> runBenchmark(BenchmarkOptions options);
