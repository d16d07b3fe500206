// Writes a block until it is killed: appends the frames (and sound) it is told to, says "ready" once the
// writer has taken them all, then waits for SIGKILL.
#include "SyntheticFrames.h"
#include "WriterHarness.h"

#include "capture/SegmentWriter.h"

#include <QGuiApplication>
#include <QUuid>

#include <cstdio>
#include <thread>
#include <unistd.h>

using namespace quedra;
using namespace quedra::test;

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv); // the synthetic pictures are drawn with fonts
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <file> <frames>\n", argv[0]);
        return 2;
    }
    SegmentWriter::Parameters parameters;
    parameters.filePath = QString::fromLocal8Bit(argv[1]);
    parameters.incidentID = QUuid::createUuid();
    parameters.index = 1;
    parameters.startTime = MediaTime::fromSeconds(0);
    parameters.startDate = QDateTime::currentDateTimeUtc();
    parameters.audio = toneFormat();
    auto created = SegmentWriter::create(parameters);
    if (auto *error = std::get_if<CaptureError>(&created)) {
        std::fprintf(stderr, "%s\n", qPrintable(error->localizedDescription()));
        return 1;
    }
    auto &writer = *std::get<std::unique_ptr<SegmentWriter>>(created);

    std::vector<VideoFrame> pictures;
    for (int i = 0; i < 30; ++i)
        pictures.push_back(sceneFrame(PixelFormat::i420, {1080, 1920}, i, QStringLiteral("kill")));
    const int frames = std::atoi(argv[2]);
    if (appendFrames(writer, pictures, 0, frames, true) != frames)
        return 1;
    // Every pool frame back means the encoder has taken every picture; a moment more lets it hand out
    // the packets it already made.
    while (writer.pixelBufferPool().framesInUse() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;)
        pause();
}
