// Starts the app with a long history on disk and with none, in one run, and prints beside each other how
// long it takes until it is ready and how much memory it needs. "Ready" is the headless report: the app
// prints it once the incidents are loaded, the recorder state restored and the upload queue loaded and
// reconciled, which is what the first screen needs too. Each start runs `quedra --headless --upload-wait 0`
// with its own home, XDG directories and no session bus, so nothing of the user's is read or changed.
// The history is written once with the app's own codecs and kept in the cache directory for later runs.
// One start of each kind warms the page cache first; rounds alternate the order; medians are compared.
//
//   startup_history [--incidents N] [--blocks B] [--rounds R] [--cache DIR] [--quedra PROGRAM]
//   startup_history --write-history DIR --incidents N --blocks B     the child run that writes the history
#include "HistoryWriter.h"
#include "StartupRun.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The history's data directory, written (by a child, so that this process stays small and does not
// lend its pages to the peaks of the starts it spawns) unless the cache holds a complete one.
QString preparedHistory(const QString &cache, const HistoryShape &shape)
{
    const QString tag = QStringLiteral("%1x%2").arg(shape.incidents).arg(shape.blocksPerIncident);
    const QString data = QDir(cache).filePath(QStringLiteral("data-") + tag);
    const QString marker = QDir(cache).filePath(QStringLiteral("complete-") + tag);
    if (QFileInfo::exists(marker))
        return data;
    QDir(data).removeRecursively();
    QDir().mkpath(data);
    std::printf("writing %d incidents of %d blocks and their upload queue into %s\n", shape.incidents,
                shape.blocksPerIncident, qPrintable(data));
    std::fflush(stdout);
    QProcess writer;
    writer.setProcessChannelMode(QProcess::ForwardedChannels);
    writer.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--write-history"), data, QStringLiteral("--incidents"), QString::number(shape.incidents),
                  QStringLiteral("--blocks"), QString::number(shape.blocksPerIncident)});
    if (!writer.waitForFinished(-1) || writer.exitStatus() != QProcess::NormalExit || writer.exitCode() != 0)
        return {};
    QFile(marker).open(QIODevice::WriteOnly);
    return data;
}

// One kind of start: its data directory and its own home, XDG and config directories.
struct StartKind {
    QString name;
    QString dataDirectory;
    QString expectedIncidents;
    QString expectedWaiting;
    QMap<QByteArray, QByteArray> environment;
    std::vector<double> toReport;
    std::vector<double> toExit;
    std::vector<double> cpu;
    std::vector<double> peakBytes;
};

StartKind makeKind(const QString &name, const QString &data, const QString &homeRoot, int incidents, int waiting)
{
    StartKind kind{name, data, QStringLiteral("\nincidents: %1\n").arg(incidents),
                   QStringLiteral("\nuploads waiting: %1 blocks").arg(waiting), {}, {}, {}, {}, {}};
    const QDir root(homeRoot);
    const auto directory = [&](const QString &sub) {
        root.mkpath(sub);
        QFile::setPermissions(root.filePath(sub), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return QFile::encodeName(root.filePath(sub));
    };
    kind.environment = {
        {"HOME", directory(QStringLiteral("home"))},
        {"XDG_DATA_HOME", directory(QStringLiteral("home/.local/share"))},
        {"XDG_CONFIG_HOME", directory(QStringLiteral("home/.config"))},
        {"XDG_CACHE_HOME", directory(QStringLiteral("home/.cache"))},
        {"XDG_STATE_HOME", directory(QStringLiteral("home/.local/state"))},
        {"XDG_RUNTIME_DIR", directory(QStringLiteral("runtime"))},
        {"QUEDRA_CONFIG_DIR", directory(QStringLiteral("config"))},
        {"QUEDRA_DATA_DIR", QFile::encodeName(data)},
        // No session bus: the keychain is never asked.
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(root.filePath(QStringLiteral("no-bus")))},
        {"QT_QPA_PLATFORM", "offscreen"},
    };
    return kind;
}

bool startOnce(StartKind &kind, const QString &program, const QString &errorFile, bool counted)
{
    // The stand-in cameras and route, as on any machine without a camera or a receiver: what is timed
    // is the history, not a device's start.
    const StartupRun run = runStartup(program,
                                      {QStringLiteral("--headless"), QStringLiteral("--upload-wait"), QStringLiteral("0"),
                                       QStringLiteral("--camera-backend"), QStringLiteral("synthetic"),
                                       QStringLiteral("--location-backend"), QStringLiteral("replay")},
                                      kind.environment, errorFile);
    QFile errors(errorFile);
    errors.open(QIODevice::ReadOnly);
    if (!run.ok) {
        std::fprintf(stderr, "%s: %s\n%s%s", qPrintable(kind.name), qPrintable(run.error), run.output.constData(),
                     errors.readAll().constData());
        return false;
    }
    // Honest only when the app really had the history: every incident listed and the queue's waiting blocks.
    const QString report = QString::fromUtf8(run.output);
    if (!report.contains(kind.expectedIncidents) || !report.contains(kind.expectedWaiting)) {
        std::fprintf(stderr, "%s: the report does not show the history (%s, %s):\n%s", qPrintable(kind.name),
                     qPrintable(kind.expectedIncidents.trimmed()), qPrintable(kind.expectedWaiting.trimmed()),
                     run.output.left(2000).constData());
        return false;
    }
    if (counted) {
        kind.toReport.push_back(run.secondsToReport);
        kind.toExit.push_back(run.secondsToExit);
        kind.cpu.push_back(run.cpuSeconds);
        kind.peakBytes.push_back(double(run.peakResidentBytes));
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("incidents"), QStringLiteral("Incidents in the history (500)."), QStringLiteral("n"), QStringLiteral("500")});
    parser.addOption({QStringLiteral("blocks"), QStringLiteral("Blocks per incident (60)."), QStringLiteral("b"), QStringLiteral("60")});
    parser.addOption({QStringLiteral("rounds"), QStringLiteral("Starts of each kind (5)."), QStringLiteral("r"), QStringLiteral("5")});
    parser.addOption({QStringLiteral("cache"), QStringLiteral("Where the history is kept."), QStringLiteral("dir"),
                      QStringLiteral(STARTUP_HISTORY_CACHE)});
    parser.addOption({QStringLiteral("quedra"), QStringLiteral("The app to start."), QStringLiteral("program"),
                      QStringLiteral(STARTUP_HISTORY_QUEDRA)});
    parser.addOption({QStringLiteral("write-history"), QStringLiteral("Only write the history into this directory."),
                      QStringLiteral("dir")});
    parser.process(app);
    const HistoryShape shape{std::max(1, parser.value(QStringLiteral("incidents")).toInt()),
                             std::max(1, parser.value(QStringLiteral("blocks")).toInt())};
    if (parser.isSet(QStringLiteral("write-history"))) {
        const QString failure = writeHistory(parser.value(QStringLiteral("write-history")), shape);
        if (!failure.isEmpty())
            std::fprintf(stderr, "%s\n", qPrintable(failure));
        return failure.isEmpty() ? 0 : 1;
    }
    const int rounds = std::max(1, parser.value(QStringLiteral("rounds")).toInt());
    const QString program = parser.value(QStringLiteral("quedra"));

    const QString history = preparedHistory(parser.value(QStringLiteral("cache")), shape);
    if (history.isEmpty()) {
        std::fprintf(stderr, "the history could not be written\n");
        return 1;
    }
    QTemporaryDir work;
    if (!work.isValid()) {
        std::fprintf(stderr, "no temporary directory: %s\n", qPrintable(work.errorString()));
        return 1;
    }
    const QDir workDirectory(work.path());
    const int jobs = shape.incidents * (shape.blocksPerIncident + 1);
    std::vector<StartKind> kinds{
        makeKind(QStringLiteral("empty"), workDirectory.filePath(QStringLiteral("empty-data")),
                 workDirectory.filePath(QStringLiteral("empty")), 0, 0),
        makeKind(QStringLiteral("history"), history, workDirectory.filePath(QStringLiteral("history")), shape.incidents,
                 shape.blocksPerIncident),
    };
    const QString errorFile = workDirectory.filePath(QStringLiteral("stderr.txt"));
    for (StartKind &kind : kinds) {
        if (!startOnce(kind, program, errorFile, false))
            return 1;
    }
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            if (!startOnce(kinds[(k + std::size_t(round)) % kinds.size()], program, errorFile, true))
                return 1;
        }
    }

    std::printf("\nquedra --headless --upload-wait 0; history: %d incidents of %d blocks, %d upload jobs; %d rounds, medians\n",
                shape.incidents, shape.blocksPerIncident, jobs, rounds);
    // CPU time tells the work apart from waiting for a core on a busy machine.
    std::printf("%-10s %18s %12s %12s %16s\n", "data", "ready (report) s", "exited s", "CPU s", "peak RSS MiB");
    for (const StartKind &kind : kinds)
        std::printf("%-10s %18.3f %12.3f %12.3f %16.1f\n", qPrintable(kind.name), median(kind.toReport),
                    median(kind.toExit), median(kind.cpu), median(kind.peakBytes) / (1 << 20));
    const double ready = median(kinds[1].toReport);
    const double memory = median(kinds[1].peakBytes) / median(kinds[0].peakBytes);
    std::printf("\nready within 0.5 s with the history: %s (%.3f s); memory within 1.5 × the empty start: %s (%.2f ×)\n",
                ready <= 0.5 ? "yes" : "no", ready, memory <= 1.5 ? "yes" : "no", memory);
    return 0;
}
