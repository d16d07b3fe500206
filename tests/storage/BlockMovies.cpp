#include "BlockMovies.h"

#include "SyntheticFrames.h"
#include "WriterHarness.h"

#include "capture/SegmentWriter.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <QFile>
#include <QUuid>

#include <algorithm>
#include <memory>

namespace quedra::test {

QString writeBlockMovie(const QString &path, const BlockRecipe &recipe)
{
    SegmentWriter::Parameters parameters;
    parameters.filePath = path;
    parameters.incidentID = QUuid::createUuid();
    parameters.index = 1;
    parameters.startDate = QDateTime(QDate(2026, 10, 16), QTime(18, 4, 7), Qt::UTC);
    parameters.outputSize = recipe.size;
    if (recipe.withSound)
        parameters.audio = toneFormat();
    auto created = SegmentWriter::create(parameters);
    if (auto *error = std::get_if<CaptureError>(&created))
        return error->localizedDescription();
    SegmentWriter &writer = *std::get<std::unique_ptr<SegmentWriter>>(created);

    const VideoFrame grey = solidFrame(PixelFormat::i420, recipe.size, Yuv{128, 128, 128});
    const qint64 firstSoundSample = qint64(recipe.soundDelayMs) * toneSampleRate / 1000;
    for (int i = 0; i < recipe.frames; ++i) {
        if (appendFrames(writer, {grey}, i, 1, false) != 1)
            return QStringLiteral("the writer refused frame %1").arg(i);
        if (!recipe.withSound)
            continue;
        // The sound of this frame's 1/30 s, from the microphone's first sample on.
        const qint64 begin = std::max(firstSoundSample, qint64(i) * toneSampleRate / 30);
        const qint64 end = qint64(i + 1) * toneSampleRate / 30;
        if (end > begin)
            writer.appendAudio({writer.startTime() + MediaTime{begin, toneSampleRate},
                                toneSamples(toneSampleRate, int(end - begin), begin)});
    }
    const auto result = finishAndWait(writer, std::nullopt);
    if (!result)
        return QStringLiteral("the writer never finished");
    if (auto *error = std::get_if<CaptureError>(&*result))
        return error->localizedDescription();
    return {};
}

std::optional<MovieTimeline> readTimeline(const QString &path)
{
    AVFormatContext *raw = nullptr;
    if (avformat_open_input(&raw, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return std::nullopt;
    const std::unique_ptr<AVFormatContext, void (*)(AVFormatContext *)> input(
        raw, [](AVFormatContext *context) { avformat_close_input(&context); });
    if (avformat_find_stream_info(input.get(), nullptr) < 0)
        return std::nullopt;

    MovieTimeline timeline;
    timeline.formatDuration = input->duration > 0 ? double(input->duration) / AV_TIME_BASE : 0;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream *stream = input->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            ++timeline.videoStreams;
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            ++timeline.audioStreams;
            if (stream->start_time != AV_NOPTS_VALUE)
                timeline.audioStartTime = double(stream->start_time) * av_q2d(stream->time_base);
        }
    }
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(input.get(), packet) >= 0) {
        const AVStream *stream = input->streams[packet->stream_index];
        const double base = av_q2d(stream->time_base);
        const PacketTime time{double(packet->pts) * base, double(packet->duration) * base};
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            timeline.video.push_back(time);
        else if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            timeline.audio.push_back(time);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    const auto byTime = [](const PacketTime &a, const PacketTime &b) { return a.pts < b.pts; };
    std::sort(timeline.video.begin(), timeline.video.end(), byTime);
    std::sort(timeline.audio.begin(), timeline.audio.end(), byTime);
    return timeline;
}

} // namespace quedra::test
