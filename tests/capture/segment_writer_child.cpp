// Writes a block until it is killed: appends the frames (and sound) it is told to, and more while the
// writer has not yet reported every fragment those frames close as final (an encoder with many threads
// hands its packets over frames late), says "ready", then waits for SIGKILL. The frames after the last
// whole fragment are in the fragment still open.
//   segment_writer_child <file> <frames> [<start date, ISO 8601, or "-" for none> [<file size limit>]]
// With a file size limit the writer meets a full disk: the child appends what it can, finishes the block,
// prints "failed: <text>" or "finished" and exits.
#include "SyntheticFrames.h"
#include "WriterHarness.h"

#include "capture/SegmentWriter.h"

#include <QGuiApplication>
#include <QUuid>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <sys/resource.h>
#include <unistd.h>

using namespace quedra;
using namespace quedra::test;

namespace {
// A fragment closes at each key frame: every 60 frames, 2 s.
constexpr int kFramesPerFragment = 60;
}

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv); // the synthetic pictures are drawn with fonts
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: %s <file> <frames> [<start date>|- [<file size limit>]]\n", argv[0]);
        return 2;
    }
    const QString startDate = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    const long long sizeLimit = argc > 4 ? std::atoll(argv[4]) : 0;
    if (sizeLimit > 0) {
        // Writes past the limit fail with EFBIG instead of ending the process.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{rlim_t(sizeLimit), rlim_t(sizeLimit)};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 1;
    }
    SegmentWriter::Parameters parameters;
    parameters.filePath = QString::fromLocal8Bit(argv[1]);
    parameters.incidentID = QUuid::createUuid();
    parameters.index = 1;
    parameters.startTime = MediaTime::fromSeconds(0);
    if (startDate.isEmpty())
        parameters.startDate = QDateTime::currentDateTimeUtc();
    else if (startDate != QLatin1String("-"))
        parameters.startDate = QDateTime::fromString(startDate, Qt::ISODate);
    parameters.audio = toneFormat();
    const int frames = std::atoi(argv[2]);
    const double closedSeconds = (frames / kFramesPerFragment) * 2.0;
    std::mutex coveredMutex;
    double coveredSeconds = 0;
    std::atomic<bool> enough = closedSeconds == 0;
    parameters.bytesBecameFinal = [&](qint64, MediaTime covered) {
        const std::lock_guard lock(coveredMutex);
        coveredSeconds = covered.seconds();
        if (coveredSeconds + 1e-6 >= closedSeconds)
            enough = true;
    };
    auto created = SegmentWriter::create(parameters);
    if (auto *error = std::get_if<CaptureError>(&created)) {
        std::fprintf(stderr, "%s\n", qPrintable(error->localizedDescription()));
        return 1;
    }
    auto &writer = *std::get<std::unique_ptr<SegmentWriter>>(created);

    std::vector<VideoFrame> pictures;
    for (int i = 0; i < 30; ++i)
        pictures.push_back(sceneFrame(PixelFormat::i420, {1080, 1920}, i, QStringLiteral("kill")));
    if (sizeLimit > 0) {
        appendFrames(writer, pictures, 0, frames, true);
        const auto result = finishAndWait(writer, std::nullopt);
        if (!result)
            return 1;
        if (const auto *error = std::get_if<CaptureError>(&*result))
            std::printf("failed: %s\n", qPrintable(error->localizedDescription()));
        else
            std::printf("finished\n");
        return 0;
    }
    if (appendFrames(writer, pictures, 0, frames, true) != frames)
        return 1;
    for (int next = frames; !enough; ++next) {
        if (appendFrames(writer, pictures, next, 1, true) != 1)
            return 1;
    }
    {
        const std::lock_guard lock(coveredMutex);
        if (coveredSeconds > closedSeconds + 1e-6) {
            std::printf("the encoder held back more than a fragment: %g s final\n", coveredSeconds);
            return 1;
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;)
        pause();
}
