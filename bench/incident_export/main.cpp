// Exports a long incident three ways in one run and prints the times: Quedra's block joiner (in a child
// process of this program, so that its peak memory is its own), cp of the same block files, and the ffmpeg
// command line's concat demuxer with stream copy. The incident's blocks are made once with the synthetic
// recording (one composed block with sound, copied for every index: joining cares about the bytes, not about
// whether two minutes look alike) and kept in the cache directory for later runs. Rounds rotate the order
// of the three; every output is flushed to disk (untimed) before the next one starts. Medians are compared.
//
// With --first-frame it measures instead how long opening the incident's player takes to show a frame:
// the first block (what the player plays while it joins), the joined movie made first, and the joined
// movie already in the cache.
//
//   incident_export [--blocks N] [--block-seconds S] [--rounds R] [--cache DIR] [--first-frame]
//   incident_export --join OUTPUT BLOCK...     the child run: join and exit
#include "ChildRun.h"
#include "FirstFrame.h"
#include "PipelineRun.h"
#include "SyntheticCameras.h"

#include "storage/BlockFileProbe.h"
#include "storage/BlockJoiner.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

using namespace quedra;

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

QString blockName(int index)
{
    return QStringLiteral("bloque-%1.mov").arg(index, 4, 10, QLatin1Char('0'));
}

// The incident's block files, made when the cache does not hold a complete set of this shape.
QStringList preparedBlocks(const QString &cache, int blocks, int blockSeconds)
{
    const QDir directory(cache);
    const QString marker = directory.filePath(QStringLiteral("complete-%1x%2s").arg(blocks).arg(blockSeconds));
    QStringList paths;
    for (int i = 1; i <= blocks; ++i)
        paths.append(directory.filePath(blockName(i)));
    if (QFileInfo::exists(marker))
        return paths;

    QDir().mkpath(cache);
    for (const QString &name : directory.entryList({QStringLiteral("bloque-*.mov"), QStringLiteral("complete-*")}))
        QFile::remove(directory.filePath(name));
    std::printf("making the incident: one %d s block of the synthetic recording, copied %d times, into %s\n",
                blockSeconds, blocks, qPrintable(cache));
    std::fflush(stdout);
    const RunFigures figures = runPipeline(SyntheticCameras::make(30), blockSeconds * 30, paths.first());
    if (!figures.ok) {
        std::fprintf(stderr, "the block could not be written: %s\n", qPrintable(figures.error));
        return {};
    }
    for (int i = 1; i < blocks; ++i) {
        if (!QFile::copy(paths.first(), paths[i])) {
            std::fprintf(stderr, "could not copy the block to %s\n", qPrintable(paths[i]));
            return {};
        }
    }
    QFile(marker).open(QIODevice::WriteOnly);
    return paths;
}

QString probeDuration(const QString &path)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                              QStringLiteral("format=duration:stream=codec_type"), QStringLiteral("-of"),
                                              QStringLiteral("compact=p=0:nk=1"), path});
    ffprobe.waitForFinished(-1);
    return QString::fromUtf8(ffprobe.readAllStandardOutput()).trimmed().replace(QLatin1Char('\n'), QStringLiteral(" "));
}

// The child's own peak, beside the movie: the kernel's account of a spawned child also counts what it
// shared with this (large) parent before it ran the program.
QString peakFileOf(const QString &movie)
{
    return movie + QStringLiteral(".peak");
}

int joinOnly(const QStringList &arguments)
{
    av_log_set_level(AV_LOG_ERROR);
    const auto joined = BlockJoiner::join(arguments.mid(1), arguments.first());
    if (const auto *error = std::get_if<CompositionError>(&joined)) {
        std::fprintf(stderr, "%s\n", qPrintable(error->localizedDescription()));
        return 1;
    }
    QFile status(QStringLiteral("/proc/self/status"));
    QFile peak(peakFileOf(arguments.first()));
    if (status.open(QIODevice::ReadOnly) && peak.open(QIODevice::WriteOnly))
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                peak.write(QByteArray::number(line.mid(6).trimmed().split(' ').first().toLongLong() * 1024));
    return 0;
}

int measureFirstFrames(const QStringList &paths, const QString &cache, int rounds)
{
    const QString joined = QDir(cache).filePath(QStringLiteral("out/joined.mov"));
    QDir().mkpath(QFileInfo(joined).absolutePath());
    const auto firstBlock = [&paths] {
        for (const QString &path : paths) {
            const auto facts = BlockFileProbe::probe(path);
            if (facts && facts->completeFragments > 0)
                return path;
        }
        return QString();
    };
    const auto joinFirst = [&paths, &joined] {
        QFile::remove(joined);
        BlockJoiner::join(paths, joined);
        return joined;
    };
    const auto cached = [&joined] { return joined; };
    struct Way {
        const char *name;
        std::function<QString()> prepare;
    };
    const std::vector<Way> ways{{"first block", firstBlock}, {"join, then play", joinFirst}, {"joined, cached", cached}};
    std::map<QString, std::vector<double>> milliseconds;
    for (int round = 0; round < rounds; ++round) {
        for (const Way &way : ways) {
            const double ms = firstFrameMilliseconds(way.prepare);
            if (ms < 0) {
                std::fprintf(stderr, "%s: no frame\n", way.name);
                return 1;
            }
            milliseconds[QString::fromLatin1(way.name)].push_back(ms);
        }
    }
    std::printf("\nfirst frame of a %d-block incident; %d rounds, medians\n", int(paths.size()), rounds);
    for (const Way &way : ways)
        std::printf("%-18s %10.0f ms\n", way.name, median(milliseconds[QString::fromLatin1(way.name)]));
    QDir(QFileInfo(joined).absolutePath()).removeRecursively();
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // The player's backend.
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QGuiApplication app(argc, argv);
    QStringList arguments = app.arguments();
    if (arguments.size() >= 3 && arguments[1] == QStringLiteral("--join"))
        return joinOnly(arguments.mid(2));

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("blocks"), QStringLiteral("Blocks in the incident (60)."), QStringLiteral("n"), QStringLiteral("60")});
    parser.addOption({QStringLiteral("block-seconds"), QStringLiteral("Seconds per block (60)."), QStringLiteral("s"), QStringLiteral("60")});
    parser.addOption({QStringLiteral("rounds"), QStringLiteral("Runs of each way (3)."), QStringLiteral("r"), QStringLiteral("3")});
    parser.addOption({QStringLiteral("cache"), QStringLiteral("Where the blocks are kept."), QStringLiteral("dir"),
                      QStringLiteral(INCIDENT_EXPORT_CACHE)});
    parser.addOption({QStringLiteral("first-frame"), QStringLiteral("Time the player's first frame instead.")});
    parser.process(app);
    const int blocks = std::max(1, parser.value(QStringLiteral("blocks")).toInt());
    const int blockSeconds = std::max(1, parser.value(QStringLiteral("block-seconds")).toInt());
    const int rounds = std::max(1, parser.value(QStringLiteral("rounds")).toInt());
    const QString cache = parser.value(QStringLiteral("cache"));

    const QStringList paths = preparedBlocks(cache, blocks, blockSeconds);
    if (paths.isEmpty())
        return 1;
    if (parser.isSet(QStringLiteral("first-frame")))
        return measureFirstFrames(paths, cache, rounds);
    qint64 bytes = 0;
    for (const QString &path : paths)
        bytes += QFileInfo(path).size();

    const QDir work(QDir(cache).filePath(QStringLiteral("out")));
    const QString ours = work.filePath(QStringLiteral("quedra.mov"));
    const QString concat = work.filePath(QStringLiteral("concat.mov"));
    const QString copies = work.filePath(QStringLiteral("cp"));
    const QString list = QDir(cache).filePath(QStringLiteral("concat.txt"));
    {
        QFile file(list);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        for (const QString &path : paths)
            file.write("file '" + QFile::encodeName(path) + "'\n");
    }

    struct Way {
        QString name;
        QString program;
        QStringList arguments;
    };
    const std::vector<Way> ways{
        {QStringLiteral("quedra"), app.applicationFilePath(), QStringList{QStringLiteral("--join"), ours} + paths},
        {QStringLiteral("cp"), QStringLiteral("cp"), paths + QStringList{copies}},
        {QStringLiteral("ffmpeg concat"), QStringLiteral("ffmpeg"),
         {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin"), QStringLiteral("-f"), QStringLiteral("concat"),
          QStringLiteral("-safe"), QStringLiteral("0"), QStringLiteral("-i"), list, QStringLiteral("-c"), QStringLiteral("copy"),
          QStringLiteral("-y"), concat}},
    };

    // The blocks are read once before timing, so that every way finds them in the page cache.
    for (const QString &path : paths) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            while (!file.read(8 << 20).isEmpty()) {
            }
    }

    std::map<QString, std::vector<double>> seconds;
    std::map<QString, qint64> peak;
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < ways.size(); ++k) {
            const Way &way = ways[(k + std::size_t(round)) % ways.size()];
            QDir(work).removeRecursively();
            QDir().mkpath(copies);
            ::sync();
            const ChildRun run = runChild(way.program, way.arguments);
            if (!run.ok) {
                std::fprintf(stderr, "%s failed: %s\n", qPrintable(way.name), qPrintable(run.error));
                return 1;
            }
            seconds[way.name].push_back(run.wallSeconds);
            qint64 childPeak = run.peakResidentBytes;
            if (way.name == QStringLiteral("quedra")) {
                QFile own(peakFileOf(ours));
                if (own.open(QIODevice::ReadOnly))
                    childPeak = own.readAll().toLongLong();
            }
            peak[way.name] = std::max(peak[way.name], childPeak);
            if (round == rounds - 1 && way.name != QStringLiteral("cp"))
                std::printf("  %s output: %s\n", qPrintable(way.name),
                            qPrintable(probeDuration(way.name == QStringLiteral("quedra") ? ours : concat)));
        }
    }

    const double cpSeconds = median(seconds[QStringLiteral("cp")]);
    std::printf("\nincident: %d blocks of %d s, %.1f MB; %d rounds, medians\n", blocks, blockSeconds, bytes / 1e6, rounds);
    std::printf("%-14s %10s %10s %10s %14s\n", "way", "seconds", "MB/s", "× cp", "peak RSS MB");
    // cp's and ffmpeg's peaks include what the spawned child shared with this process before exec.
    for (const Way &way : ways) {
        const double s = median(seconds[way.name]);
        std::printf("%-14s %10.3f %10.0f %10.2f %14.1f\n", qPrintable(way.name), s, bytes / 1e6 / s, s / cpSeconds,
                    peak[way.name] / 1e6);
    }
    const double oursSeconds = median(seconds[QStringLiteral("quedra")]);
    const double concatSeconds = median(seconds[QStringLiteral("ffmpeg concat")]);
    std::printf("\nquedra within 1.5 × cp: %s; faster than ffmpeg concat: %s (%.2f × its time)\n",
                oursSeconds <= 1.5 * cpSeconds ? "yes" : "no", oursSeconds < concatSeconds ? "yes" : "no",
                oursSeconds / concatSeconds);
    QDir(work).removeRecursively();
    return 0;
}
