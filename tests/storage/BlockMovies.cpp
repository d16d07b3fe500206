/*
 * Makes small movies for the storage tests and reads them back without going through the code
 * under test. Blocks come from the real segment writer, fed with one grey picture and a tone.
 * Reading back goes two ways: libavformat demuxes the packets into a timeline in seconds, while
 * the box walk looks at the raw bytes and so shows whether a file is made of fragments. The plain
 * copy remuxes a block's packets without decoding them. Failures come back as values, a text, an
 * empty optional or a shorter list, so that the calling test decides how to report them.
 */
#include "BlockMovies.h"

#include "SyntheticFrames.h"
#include "WriterHarness.h"

#include "capture/SegmentWriter.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <QFile>
#include <QtEndian>
#include <QUuid>

#include <algorithm>
#include <memory>

namespace quedra::test {

// Sound is appended right after the frame it belongs to, so both tracks advance together. The
// first refusal ends the recipe with its text.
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
    // The delay counted in samples: 100 ms at 48 kHz is sample 4800.
    const qint64 firstSoundSample = qint64(recipe.soundDelayMs) * toneSampleRate / 1000;
    for (int i = 0; i < recipe.frames; ++i) {
        if (appendFrames(writer, {grey}, i, 1, false) != 1)
            return QStringLiteral("the writer refused frame %1").arg(i);
        if (!recipe.withSound)
            continue;
        // The sound of this frame's 1/30 s, from the microphone's first sample on.
        const qint64 begin = std::max(firstSoundSample, qint64(i) * toneSampleRate / 30);
        // Both ends are computed from the frame number instead of being added up, so rounding
        // cannot drift and each range starts where the last one ended. At 48 kHz a frame has 1600
        // samples. With a delay of 4800 samples, frames 0 to 2 have an empty range and append
        // nothing, and frame 3 brings samples 4800 to 6399.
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
    // On failure libavformat frees the context itself, so the owning pointer is made only after
    // this check.
    if (avformat_open_input(&raw, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return std::nullopt;
    const std::unique_ptr<AVFormatContext, void (*)(AVFormatContext *)> input(
        raw, [](AVFormatContext *context) { avformat_close_input(&context); });
    if (avformat_find_stream_info(input.get(), nullptr) < 0)
        return std::nullopt;

    MovieTimeline timeline;
    // An unknown duration is a negative marker in libavformat and becomes 0 here.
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
    // The end of the file and a read error both end the loop; the timeline then holds what was
    // read so far.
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
    // Packets arrive in the order they are stored, which is decoding order for video, so they are
    // sorted to compare neighbours in time.
    const auto byTime = [](const PacketTime &a, const PacketTime &b) { return a.pts < b.pts; };
    std::sort(timeline.video.begin(), timeline.video.end(), byTime);
    std::sort(timeline.audio.begin(), timeline.audio.end(), byTime);
    return timeline;
}

QString writePlainCopy(const QString &source, const QString &target)
{
    AVFormatContext *rawInput = nullptr;
    if (avformat_open_input(&rawInput, QFile::encodeName(source).constData(), nullptr, nullptr) < 0)
        return QStringLiteral("cannot open the source");
    const std::unique_ptr<AVFormatContext, void (*)(AVFormatContext *)> input(
        rawInput, [](AVFormatContext *context) { avformat_close_input(&context); });
    AVFormatContext *rawOutput = nullptr;
    if (avformat_alloc_output_context2(&rawOutput, nullptr, "mov", QFile::encodeName(target).constData()) < 0)
        return QStringLiteral("no mov muxer");
    // Runs on every return from here on, also before the file is opened, when there is no I/O
    // context to close yet.
    const std::unique_ptr<AVFormatContext, void (*)(AVFormatContext *)> output(rawOutput, [](AVFormatContext *context) {
        avio_closep(&context->pb);
        avformat_free_context(context);
    });
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        AVStream *stream = avformat_new_stream(output.get(), nullptr);
        if (!stream || avcodec_parameters_copy(stream->codecpar, input->streams[i]->codecpar) < 0)
            return QStringLiteral("cannot add stream %1").arg(i);
        // A tag taken from the source may not suit this muxer; zero lets it choose its own.
        stream->codecpar->codec_tag = 0;
        // The demuxer leaves it unset without probing; the muxer needs it for the sound's edit list.
        if (stream->codecpar->codec_id == AV_CODEC_ID_AAC && stream->codecpar->frame_size == 0)
            stream->codecpar->frame_size = 1024;
        // Only a request: writing the header may replace it, which is why each packet is rescaled
        // below.
        stream->time_base = input->streams[i]->time_base;
    }
    if (avio_open(&output->pb, QFile::encodeName(target).constData(), AVIO_FLAG_WRITE) < 0
        || avformat_write_header(output.get(), nullptr) < 0)
        return QStringLiteral("cannot start the copy");
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(input.get(), packet) >= 0) {
        av_packet_rescale_ts(packet, input->streams[packet->stream_index]->time_base,
                             output->streams[packet->stream_index]->time_base);
        // The byte position belonged to the source file, so it is marked unknown.
        packet->pos = -1;
        // Takes over the packet's data and leaves the packet blank for the next read, so no unref
        // is needed.
        av_interleaved_write_frame(output.get(), packet);
    }
    av_packet_free(&packet);
    // The trailer is written while the output is still open; its owner closes it only after this
    // value is computed.
    return av_write_trailer(output.get()) < 0 ? QStringLiteral("cannot finish the copy") : QString();
}

std::vector<TopLevelBox> topLevelBoxes(const QString &path)
{
    QFile file(path);
    std::vector<TopLevelBox> boxes;
    if (!file.open(QIODevice::ReadOnly))
        return boxes;
    // A box header takes at least 8 bytes, so a shorter tail is not read as one.
    for (qint64 at = 0; at + 8 <= file.size();) {
        file.seek(at);
        const QByteArray header = file.read(16);
        // Size 1 means that the real size follows as 64 bits, and size 0 that the box runs to the
        // end of the file.
        quint64 size = qFromBigEndian<quint32>(header.constData());
        if (size == 1 && header.size() == 16)
            size = qFromBigEndian<quint64>(header.constData() + 8);
        if (size == 0)
            size = quint64(file.size() - at);
        // A size under 8 could not hold its own header, and a zero step would loop forever. A box
        // that claims more than is left was cut short and is not listed.
        if (size < 8 || size > quint64(file.size() - at))
            break;
        boxes.push_back({QString::fromLatin1(header.mid(4, 4)), at, qint64(size)});
        at += qint64(size);
    }
    return boxes;
}

} // namespace quedra::test
