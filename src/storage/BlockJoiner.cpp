#include "storage/BlockJoiner.h"

#include "storage/FragmentJoiner.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QDir>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quedra {
namespace {

struct InputDeleter {
    void operator()(AVFormatContext *context) const { avformat_close_input(&context); }
};
struct OutputDeleter {
    void operator()(AVFormatContext *context) const
    {
        if (context->pb && !(context->flags & AVFMT_FLAG_CUSTOM_IO))
            avio_closep(&context->pb);
        avformat_free_context(context);
    }
};
struct PacketDeleter {
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
struct ParametersDeleter {
    void operator()(AVCodecParameters *parameters) const { avcodec_parameters_free(&parameters); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputDeleter>;
using OutputPtr = std::unique_ptr<AVFormatContext, OutputDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using ParametersPtr = std::unique_ptr<AVCodecParameters, ParametersDeleter>;

QString ffmpegText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return QStringLiteral("No se pudo exportar el video: %1").arg(QString::fromUtf8(text));
}

// libavformat's own file I/O moves 32 KiB per system call; an incident of gigabytes goes through in
// steps of megabytes instead, which keeps the copy near the speed of cp.
class FileIo {
public:
    static constexpr int readBufferSize = 1 << 20;
    static constexpr int writeBufferSize = 4 << 20;

    // Nothing when the file cannot be opened; `error` then holds why.
    static std::unique_ptr<FileIo> open(const QString &path, bool forWriting, int &error)
    {
        const QByteArray name = QFile::encodeName(path);
        const int fd = forWriting ? ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)
                                  : ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            error = AVERROR(errno);
            return nullptr;
        }
        std::unique_ptr<FileIo> io(new FileIo(fd));
        const int size = forWriting ? writeBufferSize : readBufferSize;
        auto *buffer = static_cast<unsigned char *>(av_malloc(std::size_t(size)));
        io->m_context = buffer ? avio_alloc_context(buffer, size, forWriting ? 1 : 0, io.get(), forWriting ? nullptr : &readSome,
                                                    forWriting ? &writeAll : nullptr, &seekTo)
                               : nullptr;
        if (!io->m_context) {
            av_free(buffer);
            error = AVERROR(ENOMEM);
            return nullptr;
        }
        return io;
    }

    ~FileIo()
    {
        if (m_context) {
            av_freep(&m_context->buffer);
            avio_context_free(&m_context);
        }
        if (m_fd >= 0)
            ::close(m_fd);
    }

    AVIOContext *context() const { return m_context; }

    // Writes out what is buffered and closes the file; the first error on the way, else 0.
    int finish()
    {
        avio_flush(m_context);
        int error = m_context->error;
        if (::close(m_fd) != 0 && error >= 0)
            error = AVERROR(errno);
        m_fd = -1;
        return error;
    }

private:
    explicit FileIo(int fd) : m_fd(fd) {}

    static int readSome(void *opaque, uint8_t *buffer, int size)
    {
        const ssize_t read = ::read(static_cast<FileIo *>(opaque)->m_fd, buffer, std::size_t(size));
        if (read < 0)
            return AVERROR(errno);
        return read == 0 ? AVERROR_EOF : int(read);
    }
    static int writeAll(void *opaque, uint8_t *buffer, int size)
    {
        const int fd = static_cast<FileIo *>(opaque)->m_fd;
        for (int done = 0; done < size;) {
            const ssize_t written = ::write(fd, buffer + done, std::size_t(size - done));
            if (written < 0 && errno != EINTR)
                return AVERROR(errno);
            done += written > 0 ? int(written) : 0;
        }
        return size;
    }
    static int64_t seekTo(void *opaque, int64_t offset, int whence)
    {
        const int fd = static_cast<FileIo *>(opaque)->m_fd;
        if (whence & AVSEEK_SIZE) {
            struct stat facts {};
            return ::fstat(fd, &facts) == 0 ? int64_t(facts.st_size) : AVERROR(errno);
        }
        const off_t position = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
        return position < 0 ? AVERROR(errno) : int64_t(position);
    }

    int m_fd = -1;
    AVIOContext *m_context = nullptr;
};

// A block opened for copying, read through large buffers.
struct OpenBlock {
    std::unique_ptr<FileIo> io;
    InputPtr input; // declared after `io`: closed before the I/O it reads through
};

std::optional<OpenBlock> openForCopy(const QString &path)
{
    int error = 0;
    OpenBlock block;
    block.io = FileIo::open(path, false, error);
    if (!block.io)
        return std::nullopt;
    AVFormatContext *raw = avformat_alloc_context();
    if (!raw)
        return std::nullopt;
    raw->pb = block.io->context();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    // avformat_open_input frees the context when it fails.
    if (avformat_open_input(&raw, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return std::nullopt;
    block.input.reset(raw);
    return block;
}

InputPtr openBlock(const QString &path)
{
    AVFormatContext *raw = nullptr;
    if (avformat_open_input(&raw, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return nullptr;
    return InputPtr(raw);
}

AVStream *firstStream(AVFormatContext *input, AVMediaType type)
{
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        AVStream *stream = input->streams[i];
        if (stream->codecpar->codec_type == type && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return stream;
    }
    return nullptr;
}

// A copied packet is only decodable after the first block's if both streams were made with the same
// parameter sets.
bool copyCompatible(const AVCodecParameters &a, const AVCodecParameters &b)
{
    return a.codec_type == b.codec_type && a.codec_id == b.codec_id && a.width == b.width && a.height == b.height
           && a.sample_rate == b.sample_rate && a.ch_layout.nb_channels == b.ch_layout.nb_channels
           && a.extradata_size == b.extradata_size
           && (a.extradata_size == 0 || std::memcmp(a.extradata, b.extradata, std::size_t(a.extradata_size)) == 0);
}

// What the movie's streams are made of: the first block with video sets the video, the first with sound
// the sound.
struct MovieShape {
    ParametersPtr video;
    ParametersPtr audio;
    AVRational videoTimeBase{1, 1};
    QByteArray displayMatrix;
    QByteArray creationTime;
};

ParametersPtr copyParameters(const AVCodecParameters *source)
{
    ParametersPtr copy(avcodec_parameters_alloc());
    if (copy && avcodec_parameters_copy(copy.get(), source) < 0)
        copy.reset();
    return copy;
}

// The blocks whose video can follow the first one's, and the movie's shape taken from them.
std::vector<QString> usableBlocks(const QStringList &blocks, MovieShape &shape)
{
    std::vector<QString> usable;
    for (const QString &path : blocks) {
        const InputPtr input = openBlock(path);
        AVStream *video = input ? firstStream(input.get(), AVMEDIA_TYPE_VIDEO) : nullptr;
        if (!video)
            continue;
        if (!shape.video) {
            shape.video = copyParameters(video->codecpar);
            if (!shape.video)
                continue;
            shape.videoTimeBase = video->time_base;
            size_t size = 0;
            if (const uint8_t *matrix = av_stream_get_side_data(video, AV_PKT_DATA_DISPLAYMATRIX, &size))
                shape.displayMatrix = QByteArray(reinterpret_cast<const char *>(matrix), qsizetype(size));
            if (const AVDictionaryEntry *entry = av_dict_get(input->metadata, "creation_time", nullptr, 0))
                shape.creationTime = entry->value;
        } else if (!copyCompatible(*shape.video, *video->codecpar)) {
            continue;
        }
        if (AVStream *audio = firstStream(input.get(), AVMEDIA_TYPE_AUDIO); audio && !shape.audio)
            shape.audio = copyParameters(audio->codecpar);
        usable.push_back(path);
    }
    return usable;
}

// The output movie: created under a temporary name in the target's directory and renamed over the target
// only when complete, so a half-written movie never carries the final name.
class MovieOutput {
public:
    ~MovieOutput()
    {
        m_context.reset();
        m_io.reset();
        if (!m_partialPath.isEmpty())
            QFile::remove(m_partialPath);
    }

    std::optional<CompositionError> open(const QString &target, const MovieShape &shape)
    {
        m_partialPath = partialPathFor(target);
        const QByteArray path = QFile::encodeName(m_partialPath);
        AVFormatContext *raw = nullptr;
        if (int error = avformat_alloc_output_context2(&raw, nullptr, "mov", path.constData()); error < 0)
            return CompositionError::exportFailed(ffmpegText(error));
        m_context.reset(raw);

        m_video = addStream(*shape.video, shape.videoTimeBase);
        if (!m_video)
            return CompositionError::exportFailed();
        if (!shape.displayMatrix.isEmpty()) {
            if (uint8_t *matrix = av_stream_new_side_data(m_video, AV_PKT_DATA_DISPLAYMATRIX,
                                                          std::size_t(shape.displayMatrix.size())))
                std::memcpy(matrix, shape.displayMatrix.constData(), std::size_t(shape.displayMatrix.size()));
        }
        if (shape.audio) {
            m_audio = addStream(*shape.audio, AVRational{1, shape.audio->sample_rate});
            if (!m_audio)
                return CompositionError::exportFailed();
        }
        if (!shape.creationTime.isEmpty())
            av_dict_set(&m_context->metadata, "creation_time", shape.creationTime.constData(), 0);

        int openError = 0;
        m_io = FileIo::open(m_partialPath, true, openError);
        if (!m_io)
            return CompositionError::exportFailed(ffmpegText(openError));
        m_context->pb = m_io->context();
        m_context->flags |= AVFMT_FLAG_CUSTOM_IO;
        // By default the muxer empties the buffer after every packet: one system call per frame.
        m_context->flush_packets = 0;
        if (int error = avformat_write_header(m_context.get(), nullptr); error < 0)
            return CompositionError::exportFailed(ffmpegText(error));
        return std::nullopt;
    }

    AVStream *video() const { return m_video; }
    AVStream *audio() const { return m_audio; }

    // Takes the packet's data; its times are already on the stream's clock.
    int write(AVPacket *packet, AVStream *stream)
    {
        packet->stream_index = stream->index;
        packet->pos = -1;
        if (stream == m_audio)
            m_wroteAudio = true;
        return av_interleaved_write_frame(m_context.get(), packet);
    }
    bool wroteAudio() const { return m_wroteAudio; }

    std::optional<CompositionError> finish(const QString &target)
    {
        int error = av_write_trailer(m_context.get());
        const int closeError = m_io->finish();
        if (error >= 0)
            error = closeError;
        m_context.reset();
        m_io.reset();
        if (error < 0)
            return CompositionError::exportFailed(ffmpegText(error));
        // rename() replaces an earlier movie in one step: a reader sees the old file or the new one.
        if (std::rename(QFile::encodeName(m_partialPath).constData(), QFile::encodeName(target).constData()) != 0)
            return CompositionError::exportFailed(
                QStringLiteral("No se pudo exportar el video: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        m_partialPath.clear();
        return std::nullopt;
    }

private:
    AVStream *addStream(const AVCodecParameters &parameters, AVRational timeBase)
    {
        AVStream *stream = avformat_new_stream(m_context.get(), nullptr);
        if (!stream || avcodec_parameters_copy(stream->codecpar, &parameters) < 0)
            return nullptr;
        // Keep a tag the muxer knows for this codec (hvc1 for HEVC); let it choose otherwise.
        if (av_codec_get_id(m_context->oformat->codec_tag, parameters.codec_tag) != parameters.codec_id)
            stream->codecpar->codec_tag = 0;
        // The demuxer leaves it unset without probing; the muxer wants it for AAC's edit list.
        if (stream->codecpar->codec_id == AV_CODEC_ID_AAC && stream->codecpar->frame_size == 0)
            stream->codecpar->frame_size = 1024;
        stream->time_base = timeBase;
        return stream;
    }

    std::unique_ptr<FileIo> m_io;
    OutputPtr m_context; // declared after `m_io`: freed before the I/O it writes through
    QString m_partialPath;
    AVStream *m_video = nullptr;
    AVStream *m_audio = nullptr;
    bool m_wroteAudio = false;
};

// Reports the fraction of the blocks' bytes read, in steps of a thousandth.
class ProgressMeter {
public:
    ProgressMeter(const BlockJoiner::Progress &progress, qint64 totalBytes) : m_progress(progress), m_total(totalBytes) {}

    void advance(qint64 bytesRead)
    {
        if (!m_progress || m_total <= 0)
            return;
        const int step = int(std::min<qint64>(1000, (m_done + bytesRead) * 1000 / m_total));
        if (step > m_lastStep) {
            m_lastStep = step;
            m_progress(step / 1000.0);
        }
    }
    void blockDone(qint64 blockBytes) { m_done += blockBytes; }

private:
    const BlockJoiner::Progress &m_progress;
    qint64 m_total = 0;
    qint64 m_done = 0;
    int m_lastStep = -1;
};

// One block's packets copied into the movie after `cursor` (the video already placed, on the movie's video
// clock). Returns the length of the block's video on that clock; 0 when it gave none.
class BlockCopy {
public:
    BlockCopy(AVFormatContext *input, MovieOutput &output, const MovieShape &shape, int64_t cursor)
        : m_input(input), m_output(output), m_shape(shape), m_cursor(cursor)
    {
        m_video = firstStream(input, AVMEDIA_TYPE_VIDEO);
        AVStream *audio = firstStream(input, AVMEDIA_TYPE_AUDIO);
        if (audio && output.audio() && shape.audio && copyCompatible(*shape.audio, *audio->codecpar))
            m_audio = audio;
    }

    // Copies until the block ends or breaks off; false when the movie could not be written or the copy
    // was cancelled (`failure` then says why).
    bool run(ProgressMeter &meter, const std::atomic_bool *cancelled, std::optional<CompositionError> &failure)
    {
        const PacketPtr packet(av_packet_alloc());
        if (!packet) {
            failure = CompositionError::exportFailed(ffmpegText(AVERROR(ENOMEM)));
            return false;
        }
        // A read error other than the end is a block cut short: what was read before stays.
        while (av_read_frame(m_input, packet.get()) >= 0) {
            if (cancelled && cancelled->load()) {
                failure = CompositionError::exportFailed();
                return false;
            }
            int error = 0;
            if (packet->stream_index == m_video->index)
                error = placeVideo(packet.get());
            else if (m_audio && packet->stream_index == m_audio->index)
                holdAudio(packet.get());
            av_packet_unref(packet.get());
            if (error >= 0)
                error = placeHeldAudio(false);
            if (error < 0) {
                failure = CompositionError::exportFailed(ffmpegText(error));
                return false;
            }
            meter.advance(m_input->pb ? avio_tell(m_input->pb) : 0);
        }
        if (int error = placeHeldAudio(true); error < 0) {
            failure = CompositionError::exportFailed(ffmpegText(error));
            return false;
        }
        return true;
    }

    // The block's video length on the movie's video clock.
    int64_t placedLength() const
    {
        if (m_videoStart == AV_NOPTS_VALUE)
            return 0;
        return av_rescale_q(m_videoEnd - m_videoStart, m_video->time_base, m_shape.videoTimeBase);
    }

private:
    // `time` on the block's clock of `stream`, moved to the movie's clock of `target`.
    int64_t moved(int64_t time, const AVStream *stream, const AVStream *target) const
    {
        const int64_t start = av_rescale_q(m_videoStart, m_video->time_base, stream->time_base);
        return av_rescale_q(m_cursor, m_shape.videoTimeBase, target->time_base)
               + av_rescale_q(time - start, stream->time_base, target->time_base);
    }

    int placeVideo(AVPacket *packet)
    {
        if (packet->pts == AV_NOPTS_VALUE)
            packet->pts = packet->dts;
        if (packet->pts == AV_NOPTS_VALUE)
            return 0;
        if (m_videoStart == AV_NOPTS_VALUE) {
            m_videoStart = packet->pts;
            m_videoEnd = packet->pts;
        }
        // Frames of a fragment may come without a duration: each then lasts until the next one.
        const int64_t shown = packet->duration > 0 ? packet->duration
                              : m_previousPts != AV_NOPTS_VALUE && packet->pts > m_previousPts
                                  ? packet->pts - m_previousPts
                                  : 0;
        m_previousPts = packet->pts;
        m_videoEnd = std::max(m_videoEnd, packet->pts + shown);

        AVStream *target = m_output.video();
        const int64_t dts = packet->dts == AV_NOPTS_VALUE ? packet->pts : packet->dts;
        packet->pts = moved(packet->pts, m_video, target);
        packet->dts = moved(dts, m_video, target);
        packet->duration = av_rescale_q(shown, m_video->time_base, target->time_base);
        return m_output.write(packet, target);
    }

    void holdAudio(AVPacket *packet)
    {
        if (packet->pts == AV_NOPTS_VALUE || (packet->flags & AV_PKT_FLAG_DISCARD))
            return;
        PacketPtr held(av_packet_alloc());
        if (!held)
            return;
        av_packet_move_ref(held.get(), packet);
        m_heldAudio.push_back(std::move(held));
    }

    // Sound is kept where it starts inside the block's video; the video read so far tells how far that
    // reaches, and at the end of the block whatever starts later is cut off.
    int placeHeldAudio(bool blockEnded)
    {
        while (!m_heldAudio.empty()) {
            AVPacket *packet = m_heldAudio.front().get();
            if (m_videoStart == AV_NOPTS_VALUE && !blockEnded)
                return 0;
            const int64_t start = av_rescale_q(packet->pts, m_audio->time_base, m_video->time_base);
            if (!blockEnded && start >= m_videoEnd)
                return 0;
            if (m_videoStart != AV_NOPTS_VALUE && start >= m_videoStart && start < m_videoEnd) {
                AVStream *target = m_output.audio();
                const int64_t dts = packet->dts == AV_NOPTS_VALUE ? packet->pts : packet->dts;
                packet->pts = moved(packet->pts, m_audio, target);
                packet->dts = moved(dts, m_audio, target);
                packet->duration = av_rescale_q(packet->duration, m_audio->time_base, target->time_base);
                if (int error = m_output.write(packet, target); error < 0)
                    return error;
            }
            m_heldAudio.pop_front();
        }
        return 0;
    }

    AVFormatContext *m_input;
    MovieOutput &m_output;
    const MovieShape &m_shape;
    int64_t m_cursor;
    AVStream *m_video = nullptr;
    AVStream *m_audio = nullptr;
    int64_t m_videoStart = AV_NOPTS_VALUE;
    int64_t m_videoEnd = AV_NOPTS_VALUE;
    int64_t m_previousPts = AV_NOPTS_VALUE;
    std::deque<PacketPtr> m_heldAudio;
};

} // namespace

CompositionResult<JoinedMovie> BlockJoiner::join(const QStringList &blocks, const QString &target,
                                                 const Progress &progress, const std::atomic_bool *cancelled)
{
    MovieShape shape;
    const std::vector<QString> usable = usableBlocks(blocks, shape);
    if (usable.empty())
        return CompositionError::noChunks();
    // Our own blocks go at the speed of a file copy; anything else is copied packet by packet.
    if (auto copied = FragmentJoiner::join(usable, target, progress, cancelled))
        return *copied;

    qint64 totalBytes = 0;
    for (const QString &path : usable)
        totalBytes += QFileInfo(path).size();
    ProgressMeter meter(progress, totalBytes);

    MovieOutput output;
    if (auto failure = output.open(target, shape))
        return *failure;

    JoinedMovie movie;
    int64_t cursor = 0;
    for (const QString &path : usable) {
        const std::optional<OpenBlock> block = openForCopy(path);
        if (!block)
            continue;
        BlockCopy copy(block->input.get(), output, shape, cursor);
        std::optional<CompositionError> failure;
        if (!copy.run(meter, cancelled, failure))
            return *failure;
        if (const int64_t length = copy.placedLength(); length > 0) {
            cursor += length;
            ++movie.blocksUsed;
        }
        meter.blockDone(QFileInfo(path).size());
    }
    if (movie.blocksUsed == 0)
        return CompositionError::noChunks();
    movie.hasAudio = output.wroteAudio();
    if (auto failure = output.finish(target))
        return *failure;
    if (progress)
        progress(1.0);
    movie.path = target;
    movie.duration = double(cursor) * av_q2d(shape.videoTimeBase);
    return movie;
}

} // namespace quedra
