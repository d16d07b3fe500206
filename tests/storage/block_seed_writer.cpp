// Writes one small block with the real segment writer, for the fuzz targets' seed corpus: grey frames at
// 30 per second, and silence from the microphone (a tone would make each second of sound ~18 KB), whose
// first sample may come late. The writer cuts them into its 2-second fragments.
//   block_seed_writer <file> <frames> <width> <height> <sound delay in ms, or "-" for no sound>
#include "SyntheticFrames.h"
#include "WriterHarness.h"

#include "capture/SegmentWriter.h"

#include <QGuiApplication>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace quedra;
using namespace quedra::test;

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s <file> <frames> <width> <height> <sound delay ms|->\n", argv[0]);
        return 2;
    }
    const int frames = std::atoi(argv[2]);
    const bool withSound = std::strcmp(argv[5], "-") != 0;
    const qint64 firstSoundSample = withSound ? qint64(std::atoi(argv[5])) * toneSampleRate / 1000 : 0;

    SegmentWriter::Parameters parameters;
    parameters.filePath = QString::fromLocal8Bit(argv[1]);
    parameters.incidentID = QUuid::createUuid();
    parameters.index = 1;
    parameters.startDate = QDateTime(QDate(2026, 10, 16), QTime(18, 4, 7), Qt::UTC);
    parameters.outputSize = QSize(std::atoi(argv[3]), std::atoi(argv[4]));
    if (withSound)
        parameters.audio = toneFormat();
    auto created = SegmentWriter::create(parameters);
    if (auto *error = std::get_if<CaptureError>(&created)) {
        std::fprintf(stderr, "%s\n", qPrintable(error->localizedDescription()));
        return 1;
    }
    SegmentWriter &writer = *std::get<std::unique_ptr<SegmentWriter>>(created);
    const std::vector<VideoFrame> grey{solidFrame(PixelFormat::i420, parameters.outputSize, Yuv{128, 128, 128})};
    for (int i = 0; i < frames; ++i) {
        if (appendFrames(writer, grey, i, 1, false) != 1)
            return 1;
        const qint64 begin = std::max(firstSoundSample, qint64(i) * toneSampleRate / 30);
        const qint64 end = qint64(i + 1) * toneSampleRate / 30;
        if (withSound && end > begin)
            writer.appendAudio({writer.startTime() + MediaTime{begin, toneSampleRate},
                                QByteArray((end - begin) * toneFormat().bytesPerFrame(), '\0')});
    }
    const auto result = finishAndWait(writer, std::nullopt);
    if (!result || std::holds_alternative<CaptureError>(*result)) {
        std::fprintf(stderr, "the writer failed\n");
        return 1;
    }
    return 0;
}
