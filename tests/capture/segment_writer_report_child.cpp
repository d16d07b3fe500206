// Writes a whole block and says each time its bytes became final, for a tracer to see what came first:
// prints "final <bytes>" (one write each, from the writer's thread) then "finished" or "failed: <text>".
//   segment_writer_report_child <file> <frames>
#include "SyntheticFrames.h"
#include "WriterHarness.h"

#include "capture/SegmentWriter.h"

#include <QGuiApplication>
#include <QUuid>

#include <cstdio>
#include <unistd.h>

using namespace quedra;
using namespace quedra::test;

namespace {

void say(const QByteArray &line)
{
    // One system call per line, unbuffered: its place in the trace is when it was said.
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, line.constData(), size_t(line.size()));
}

} // namespace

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
    parameters.bytesBecameFinal = [](qint64 bytes, MediaTime) { say("final " + QByteArray::number(bytes) + '\n'); };
    auto created = SegmentWriter::create(parameters);
    if (auto *error = std::get_if<CaptureError>(&created)) {
        std::fprintf(stderr, "%s\n", qPrintable(error->localizedDescription()));
        return 1;
    }
    auto &writer = *std::get<std::unique_ptr<SegmentWriter>>(created);
    std::vector<VideoFrame> pictures;
    for (int i = 0; i < 30; ++i)
        pictures.push_back(sceneFrame(PixelFormat::i420, {1080, 1920}, i, QStringLiteral("sync")));
    const int frames = std::atoi(argv[2]);
    if (appendFrames(writer, pictures, 0, frames, true) != frames)
        return 1;
    const auto result = finishAndWait(writer, std::nullopt);
    if (!result)
        return 1;
    if (const auto *error = std::get_if<CaptureError>(&*result))
        say("failed: " + error->localizedDescription().toUtf8() + '\n');
    else
        say("finished\n");
    return 0;
}
