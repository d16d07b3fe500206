// Upload throughput of the transfer agent against curl, over loopback to the Drive emulator.

#include "BenchmarkOptions.h"
#include "BenchmarkRun.h"

#include <QCoreApplication>
#include <QCoroTask>

#include <csignal>
#include <cstdio>

int main(int argc, char *argv[])
{
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("upload_throughput"));

    const Checked<BenchmarkOptions> options = parseBenchmarkOptions(app);
    if (!options) {
        std::fprintf(stderr, "upload_throughput: %s\n", qPrintable(options.problem()));
        return 2;
    }
    return QCoro::waitFor(runBenchmark(*options));
}
