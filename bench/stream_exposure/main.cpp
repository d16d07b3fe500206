// How long recorded video waits on the device before Drive holds it: the same recording (synthetic
// cameras, real time) uploaded twice at once, to two Drive emulators on loopback, by a coordinator
// that streams the open block and by one that uploads each block once it is closed. For every second
// of media: the delay from the capture of its first frame to Drive holding all of its bytes, from the
// emulators' per-session arrival times. Also the CPU each upload side spent.
//
//   stream_exposure [--seconds 300] [--block-seconds 60]
#include "EmulatorProcess.h"
#include "EmulatorSignIn.h"
#include "StaticCredentials.h"

#include "capture/CaptureEngineFactory.h"
#include "storage/BlockNames.h"
#include "storage/IncidentStore.h"
#include "uploads/UploadCoordinator.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cstdio>

using namespace quedra;
using namespace quedra::test;

namespace {

// The app is "not active" here: each coordinator carries its own bytes, so its CPU is its own.
class NoAgent : public BackgroundUploads {
public:
    // Fails each hand-over with notConfigured, so no task id is ever given out; that is why
    // activeTasks() can answer with an empty hash and cancel() has nothing to do.
    QCoro::Task<Result<qint64>> startUploadTask(PreparedRequest, QString, QString) override
    {
        Result<qint64> none(DriveError::notConfigured());
        co_return none;
    }
    QCoro::Task<QHash<qint64, QString>> activeTasks() override { co_return QHash<qint64, QString>{}; }
    QCoro::Task<> cancel(QSet<qint64>) override { co_return; }
};

// CPU seconds of this process's threads, by thread id, and their names.
struct ThreadTimes {
    // User plus system time since each thread started. The totals only grow, so the cost of a
    // period is the difference between two snapshots.
    QHash<qint64, double> seconds;
    QHash<qint64, QString> names;

    // Reads /proc, so it works on Linux only. A thread that has ended is not listed, and one that
    // goes away between the listing and the open is skipped.
    static ThreadTimes now()
    {
        ThreadTimes times;
        // The kernel counts CPU time in clock ticks; at 100 ticks a second, 250 ticks become 2.5
        // s.
        const double tick = double(sysconf(_SC_CLK_TCK));
        for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(task));
            QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
            if (!stat.open(QIODevice::ReadOnly) || !comm.open(QIODevice::ReadOnly))
                continue;
            // The search is for the last parenthesis, because the name may hold one too. Two
            // characters on, past the parenthesis and the space, begins the third field of stat,
            // so index 11 is user time (field 14) and index 12 is system time (field 15).
            const QByteArray line = stat.readAll();
            // Fields after the name, which is in parentheses and may hold spaces.
            const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
            // Index 12 is the highest one read below, so a shorter line is of no use.
            if (fields.size() < 13)
                continue;
            const qint64 id = task.toLongLong();
            times.seconds.insert(id, (fields.at(11).toLongLong() + fields.at(12).toLongLong()) / tick);
            times.names.insert(id, QString::fromUtf8(comm.readAll()).trimmed());
        }
        return times;
    }
    // Matches by prefix because Linux keeps only the first 15 bytes of a thread name: a longer
    // name set through Qt shows up cut off here.
    QSet<qint64> named(const QString &prefix) const
    {
        QSet<qint64> found;
        for (auto it = names.cbegin(); it != names.cend(); ++it) {
            if (it.value().startsWith(prefix))
                found.insert(it.key());
        }
        return found;
    }
};

// One of the two uploads under comparison, with an emulator, credentials and a thread of its own,
// so that its bytes and CPU can be told from the other's. The coordinator works on `thread`; the
// rest of the struct is used from the main thread.
struct Side {
    explicit Side(QString sideName) : name(std::move(sideName)) {}

    QString name;
    EmulatorProcess drive;
    StaticCredentials credentials;
    NoAgent agent;
    QThread thread;
    // Null until startSide() gets as far as creating it, which the destructor allows for. It has
    // no parent, since an object with one cannot be moved to another thread.
    UploadCoordinator *coordinator = nullptr;
    // Latest published state. It is written and read on the main thread only, so it needs no lock.
    UploadSnapshot last;
    QSet<qint64> networkThreads; // the network manager's own thread(s)

    // The order matters. The coordinator is deleted on its own thread while that thread's event
    // loop still runs; after quit() nobody would take the blocking call and it would wait forever.
    // Only then does the thread end, and the credentials and agent handed to the coordinator are
    // destroyed after this body, as members.
    ~Side()
    {
        if (coordinator)
            QMetaObject::invokeMethod(coordinator, [this] { delete coordinator; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
    // Counts finished video blocks in the latest snapshot; jobs of other kinds are left out, so
    // the number can be compared with the number of recorded blocks.
    int doneBlocks() const
    {
        return int(std::count_if(last.jobs.begin(), last.jobs.end(), [](const UploadJob &job) {
            return job.kind == UploadJob::Kind::videoChunk && job.phase == UploadJob::Phase::done;
        }));
    }
};

// Filled in by three capture signals in main(): opening sets index, start and name, growth appends
// to `growth`, and finishing sets duration and size. Until a block finishes its duration is 0, so
// delays() gets no seconds from it.
struct RecordedBlock {
    qint64 index = 0;
    qint64 startedAtMs = 0;
    QString remoteName;
    double duration = 0;
    qint64 size = 0;
    // Both numbers are totals from the start of the block, and delays() takes the first entry that
    // reaches a given moment, so the entries have to stay in ascending order.
    QList<std::pair<double, qint64>> growth; // seconds held, final bytes
};

// Delays in seconds, except `seconds`, which is how many seconds of media they were taken from.
// With no delays everything stays 0.
struct Figures {
    double median = 0, p95 = 0, max = 0;
    int seconds = 0;
};

// Takes the list by value because it sorts it.
Figures figuresOf(QList<double> delays)
{
    Figures figures;
    if (delays.isEmpty())
        return figures;
    std::sort(delays.begin(), delays.end());
    // Picks the nearest rank instead of interpolating, so each figure is a delay that was
    // measured. With 10 delays the median is index int(4.5 + 0.5) = 5 and p95 is index int(8.55 +
    // 0.5) = 9, the largest.
    const auto at = [&](double q) { return delays.at(std::min<qsizetype>(delays.size() - 1, qsizetype(q * (delays.size() - 1) + 0.5))); };
    figures.median = at(0.5);
    figures.p95 = at(0.95);
    figures.max = delays.last();
    figures.seconds = int(delays.size());
    return figures;
}

// Delay of every second of media, from the side's emulator state: when its session first held the
// bytes that hold that second.
QList<double> delays(const QJsonObject &state, const QList<RecordedBlock> &blocks, qint64 *sentBytes, qint64 *storedBytes)
{
    // Sessions carry a file id while recorded blocks know only their remote name, so this map
    // joins the two.
    QHash<QString, QString> names; // file id -> name
    for (const QJsonValue &file : state.value(QStringLiteral("files")).toArray())
        names.insert(file[QStringLiteral("id")].toString(), file[QStringLiteral("name")].toString());
    QHash<QString, QJsonArray> arrivals; // name -> arrivals of its completed session
    *sentBytes = 0;
    *storedBytes = 0;
    // Bytes sent are summed over all sessions, bytes stored only over completed ones, so the first
    // can exceed the second. Arrivals too are kept only for completed sessions; a later one for
    // the same name replaces the earlier.
    for (const QJsonValue &session : state.value(QStringLiteral("sessions")).toArray()) {
        *sentBytes += session[QStringLiteral("bodyBytes")].toInteger();
        if (session[QStringLiteral("completed")].toBool()) {
            arrivals.insert(names.value(session[QStringLiteral("fileId")].toString()), session[QStringLiteral("arrivals")].toArray());
            *storedBytes += session[QStringLiteral("received")].toInteger();
        }
    }
    QList<double> result;
    for (const RecordedBlock &block : blocks) {
        const QJsonArray held = arrivals.value(block.remoteName);
        // Time, in epoch milliseconds, of the first arrival in list order whose end reaches
        // `offset`. There is none when no arrival gets that far, or when the block has no
        // completed session and `held` is empty.
        const auto heldAt = [&](qint64 offset) -> std::optional<qint64> {
            for (const QJsonValue &range : held) {
                if (range[1].toInteger() >= offset)
                    return range[2].toInteger();
            }
            return std::nullopt;
        };
        // A started second counts as one: a block of 12.4 s gives 13 delays, the last for the
        // stretch from 12 to 12.4 s.
        for (int second = 0; second < block.duration; ++second) {
            const double end = std::min<double>(second + 1, block.duration);
            // If no growth entry covers the end of this second, the whole block is needed, as with
            // a tail that became final only when the block closed.
            qint64 offset = block.size;
            for (const auto &[seconds, bytes] : block.growth) {
                // The tolerance keeps rounding from rejecting an entry: 4.9999999 s held still
                // covers a second that ends at 5.
                if (seconds >= end - 1e-6) {
                    offset = bytes;
                    break;
                }
            }
            // Counted from the second's first frame: second 3 of a block started at 1,000,000 ms
            // was captured at 1,003,000, and if held at 1,005,500 its delay is 2.5 s. A second
            // that never arrived adds no delay, so the media column can be shorter than the
            // recording.
            if (const auto at = heldAt(offset))
                result.append((*at - (block.startedAtMs + second * 1000)) / 1000.0);
        }
    }
    return result;
}

// The emulator has to run first, since both the sign-in and the coordinator's endpoints depend on
// it. On false the Side may be half set up, which its destructor handles.
bool startSide(Side &side, IncidentStore &incidents, const QString &dataDirectory, bool streaming)
{
    if (!side.drive.start()) {
        std::fprintf(stderr, "emulator: %s\n", qPrintable(side.drive.errorString()));
        return false;
    }
    if (!side.credentials.signIn(side.drive))
        return false;
    QDir().mkpath(dataDirectory);
    side.coordinator = new UploadCoordinator(UploadCoordinatorServices{
        dataDirectory, incidents, side.credentials, side.agent, true, [] { return true; }, [] { return false; },
        *GoogleEndpoints::at(side.drive.baseUrl())});
    // Set while the coordinator still belongs to the calling thread; after moveToThread() this
    // would be a call across threads.
    side.coordinator->setStreamingEnabled(streaming);
    // Has to be set before start(), when Qt passes the object name on to the system thread. main()
    // finds each side's CPU by these names.
    side.thread.setObjectName(streaming ? QStringLiteral("upload.stream") : QStringLiteral("upload.close"));
    side.coordinator->moveToThread(&side.thread);
    side.thread.start();
    // With qApp as context the lambda runs on the main thread, though the signal comes from the
    // side's thread.
    QObject::connect(side.coordinator, &UploadCoordinator::published, qApp,
                     [&side](const UploadSnapshot &snapshot) { side.last = snapshot; });
    return true;
}

// The percentage is CPU time over wall time: 3 s of CPU in 300 s is 1 % of one core. The column
// widths match the heading printed in main().
void print(const char *label, const Figures &figures, double cpuSeconds, double wallSeconds, qint64 sent, qint64 stored)
{
    std::printf("%-22s %6.2f %6.2f %6.2f   %5d s   %6.2f s  %5.2f %%   %12lld %12lld\n", label, figures.median,
                figures.p95, figures.max, figures.seconds, cpuSeconds, 100 * cpuSeconds / wallSeconds,
                static_cast<long long>(sent), static_cast<long long>(stored));
}

} // namespace

// Exits with 0 when both sides uploaded every block, 1 when an emulator, a sign-in or the capture
// engine could not be set up, and 2 when blocks were still not done at the end.
int main(int argc, char **argv)
{
    // The overlay's text is drawn with fonts, which need a GUI application; no window is shown.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("seconds"), QStringLiteral("Seconds to record."), QStringLiteral("n"), QStringLiteral("300")});
    parser.addOption({QStringLiteral("block-seconds"), QStringLiteral("Close a block after this many seconds (at most 60)."),
                      QStringLiteral("n"), QStringLiteral("60")});
    parser.process(app);
    const int recordSeconds = parser.value(QStringLiteral("seconds")).toInt();
    // Text that is no number reads as 0 and so becomes 1.
    const int blockSeconds = std::clamp(parser.value(QStringLiteral("block-seconds")).toInt(), 1, 60);

    // Declared first so that it is destroyed last, after the store and both sides that keep their
    // files under it.
    QTemporaryDir root;
    IncidentStore incidents(root.filePath(QStringLiteral("device")));
    Side streaming{QStringLiteral("streaming")};
    Side closing{QStringLiteral("close-then-upload")};
    if (!startSide(streaming, incidents, root.filePath(QStringLiteral("stream")), true)
        || !startSide(closing, incidents, root.filePath(QStringLiteral("close")), false))
        return 1;

    auto made = makeCaptureEngine(QStringLiteral("synthetic"));
    if (auto *failure = std::get_if<QString>(&made)) {
        std::fprintf(stderr, "%s\n", qPrintable(*failure));
        return 1;
    }
    // Declared after both sides, so the engine is destroyed before the coordinators its signals
    // lead to.
    std::unique_ptr<CaptureEngine> engine = std::move(std::get<CaptureServices>(made).engine);
    {
        // Recording has to wait until the session reports running. The connection has the local
        // loop as context and goes away with it.
        QEventLoop running;
        QObject::connect(engine.get(), &CaptureEngine::stateChanged, &running, [&](const SessionState &state, bool) {
            if (state.kind == SessionState::Kind::running)
                running.quit();
        });
        engine->startSession();
        running.exec();
    }

    const Incident incident = incidents.createIncident();
    // Keyed by block index. The three handlers below have qApp as context, so they change it on
    // the main thread, where it is also read.
    QHash<qint64, RecordedBlock> blocks;
    ThreadTimes beforeFirstClose;
    bool closedOnce = false;
    // Opening and growth are reported to the streaming side only. The other side first hears of a
    // block when it is finished, and that is the whole difference being measured.
    QObject::connect(engine.get(), &CaptureEngine::blockOpened, qApp, [&](const BlockProgress &block) {
        // The name is made from index and start time, as it is for the finished chunk below;
        // delays() relies on the two being equal to find the block's session.
        blocks[block.index] = RecordedBlock{block.index, block.startedAt.toMSecsSinceEpoch(), chunkRemoteName(block.index, block.startedAt)};
        streaming.coordinator->blockOpened(incident, {block.incidentID, block.index, block.filePath, block.startedAt, 0, 0});
    });
    QObject::connect(engine.get(), &CaptureEngine::blockGrew, qApp, [&](const BlockProgress &block) {
        blocks[block.index].growth.append({block.finalSeconds, block.finalBytes});
        streaming.coordinator->blockGrew({block.incidentID, block.index, block.filePath, block.startedAt,
                                          block.finalBytes, block.finalSeconds});
    });
    QObject::connect(engine.get(), &CaptureEngine::segmentFinished, qApp, [&](const FinishedSegment &segment) {
        // True for the first finished block only. The snapshot comes before the closing side is
        // given any work, so a network thread that appeared since the start belongs to the
        // streaming side.
        if (!std::exchange(closedOnce, true))
            beforeFirstClose = ThreadTimes::now();
        const IncidentChunk chunk{QUuid::createUuid(), segment.index, QFileInfo(segment.filePath).fileName(),
                                  chunkRemoteName(segment.index, segment.startedAt), segment.startedAt,
                                  segment.duration, segment.byteCount};
        // The chunk goes into the store first, because the updated incident it returns is what
        // both coordinators receive, along with the same chunk.
        const std::optional<Incident> stored = incidents.addChunk(chunk, segment.incidentID);
        blocks[segment.index].duration = segment.duration;
        blocks[segment.index].size = segment.byteCount;
        streaming.coordinator->enqueueChunk(*stored, chunk);
        closing.coordinator->enqueueChunk(*stored, chunk);
    });

    // Taken after sign-in and session start, so their CPU is not charged to either side.
    const ThreadTimes atStart = ThreadTimes::now();
    std::fprintf(stderr, "recording %d s in blocks of %d s...\n", recordSeconds, blockSeconds);
    engine->beginRecording({incident.id, incidents.incidentDirectory(incident.id), 1});
    QTimer closer;
    // At 60, the longest allowed, no timer runs and closing blocks is left to the engine. With 10
    // s blocks and a 25 s recording the timer fires at 10 and 20 s, and stopping ends the third
    // block.
    if (blockSeconds < 60) {
        QObject::connect(&closer, &QTimer::timeout, engine.get(), [&] { engine->finishCurrentSegment(); });
        closer.start(blockSeconds * 1000);
    }
    {
        QEventLoop stopped;
        QTimer::singleShot(recordSeconds * 1000, &stopped, [&] {
            // Stopped first, so that it cannot ask for another block to be closed while the
            // recording is ending.
            closer.stop();
            engine->stopRecording([&] { stopped.quit(); });
        });
        stopped.exec();
    }
    // Both sides have every block in Drive (or ten minutes went by).
    {
        QEventLoop uploaded;
        const auto check = [&] {
            // Compared with the number of blocks opened, so one that is still to finish keeps the
            // wait going.
            if (streaming.doneBlocks() == blocks.size() && closing.doneBlocks() == blocks.size())
                uploaded.quit();
        };
        // startSide() connected its own handler to this signal earlier and both are delivered to
        // the main thread in order, so `last` already holds the new snapshot when the check runs.
        QObject::connect(streaming.coordinator, &UploadCoordinator::published, &uploaded, check, Qt::QueuedConnection);
        QObject::connect(closing.coordinator, &UploadCoordinator::published, &uploaded, check, Qt::QueuedConnection);
        QTimer::singleShot(std::chrono::minutes(10), &uploaded, &QEventLoop::quit);
        check();
        uploaded.exec();
    }
    // Taken before the emulators' state is fetched and evaluated, to keep that work out of the
    // figures.
    const ThreadTimes atEnd = ThreadTimes::now();

    // Each side's CPU: its coordinator's thread, and the network thread its manager started (the streaming
    // side's before the first block closed, the other's after).
    const QSet<qint64> networkBefore = atStart.named(QStringLiteral("QNetworkAccess"));
    // With thread 11 there at the start, 11 and 12 at the first close and 11, 12 and 13 at the
    // end, 12 is the streaming side's and 13 the other's; 11 is counted for neither.
    const QSet<qint64> streamingNetwork = beforeFirstClose.named(QStringLiteral("QNetworkAccess")) - networkBefore;
    const QSet<qint64> closingNetwork = atEnd.named(QStringLiteral("QNetworkAccess")) - networkBefore - streamingNetwork;
    // A thread that did not exist at the start has no entry there and reads as 0, so all of its
    // time counts.
    const auto cpu = [&](const QSet<qint64> &threads) {
        double seconds = 0;
        for (qint64 id : threads)
            seconds += atEnd.seconds.value(id) - atStart.seconds.value(id);
        return seconds;
    };
    // The length of the recording, not of the whole run; CPU spent finishing uploads afterwards is
    // still counted against it.
    const double wall = recordSeconds;
    const double streamingCpu = cpu(atEnd.named(QStringLiteral("upload.stream")) + streamingNetwork);
    const double closingCpu = cpu(atEnd.named(QStringLiteral("upload.close")) + closingNetwork);

    // QHash has no fixed order, so the blocks are put back in recording order.
    QList<RecordedBlock> recorded = blocks.values();
    std::sort(recorded.begin(), recorded.end(), [](const auto &a, const auto &b) { return a.index < b.index; });
    qint64 streamingSent = 0, streamingStored = 0, closingSent = 0, closingStored = 0;
    // delays() also fills in the byte totals, so it has to run before they are printed.
    const Figures streamed = figuresOf(delays(streaming.drive.state(), recorded, &streamingSent, &streamingStored));
    const Figures closed = figuresOf(delays(closing.drive.state(), recorded, &closingSent, &closingStored));

    std::printf("%d s recorded with the synthetic cameras (30 fps, 1080 x 1920), %lld blocks of up to %d s, Drive emulators on loopback\n",
                recordSeconds, static_cast<long long>(recorded.size()), blockSeconds);
    std::printf("%-22s %6s %6s %6s   %7s   %8s  %7s   %12s %12s\n", "exposure (s)", "median", "p95", "max",
                "media", "CPU", "1 core", "bytes sent", "bytes stored");
    print("streaming", streamed, streamingCpu, wall, streamingSent, streamingStored);
    print("close-then-upload", closed, closingCpu, wall, closingSent, closingStored);
    // For example, 4.5 s against 3 s over a 300 s recording is 0.50 %; the figure is negative if
    // streaming used less.
    std::printf("streaming costs %.2f %% of one core more than close-then-upload\n", 100 * (streamingCpu - closingCpu) / wall);
    // Checked again because the wait above may have ended on its time limit.
    return streaming.doneBlocks() == recorded.size() && closing.doneBlocks() == recorded.size() ? 0 : 2;
}
