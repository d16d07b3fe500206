/*
 * Turns a media file into a queue of timed pictures and sounds using FFmpeg. open() sets up the
 * demuxer, the decoders and, if sound is wanted, a resampler; next() then serves m_ready and calls
 * readMore() while it is empty. Each readMore() feeds one packet to its decoder, and drain()
 * converts what comes out and queues it. One packet and one frame object are reused throughout, so
 * each must be released before its next use. rewind() resets the decoders, the queue and the end
 * mark together.
 */
#include "capture/MediaFileReader.h"

#include <QFile>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace quedra {
namespace {

// Converted pictures that can be in use at once; when none is free, pictureOf() gives nothing and
// that picture is left out.
constexpr int convertedPoolCapacity = 6;

// Returns null on failure, with FFmpeg's code in `error`. Settings such as the thread count must
// be made before avcodec_open2.
ffmpeg::CodecContextPtr openDecoder(const AVStream *stream, int *error)
{
    const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) {
        *error = AVERROR_DECODER_NOT_FOUND;
        return nullptr;
    }
    ffmpeg::CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) {
        *error = AVERROR(ENOMEM);
        return nullptr;
    }
    if ((*error = avcodec_parameters_to_context(context.get(), stream->codecpar)) < 0)
        return nullptr;
    context->pkt_timebase = stream->time_base;
    // One thread: the encoder of the recording needs the cores more than a replayed camera does.
    context->thread_count = 1;
    if ((*error = avcodec_open2(context.get(), codec, nullptr)) < 0)
        return nullptr;
    return context;
}

// Both are packed formats, with the channels interleaved in one buffer, which is why soundOf()
// passes a single output pointer.
AVSampleFormat sampleFormatOf(const AudioFormat &format)
{
    return format.sampleFormat == AudioSampleFormat::int16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLT;
}

} // namespace

void MediaFileReader::ScalerDeleter::operator()(SwsContext *scaler) const
{
    sws_freeContext(scaler);
}

// Members go in reverse order of declaration, so the decoders are freed before the input is
// closed.
MediaFileReader::~MediaFileReader() = default;

CaptureResult<std::unique_ptr<MediaFileReader>> MediaFileReader::open(const QString &path,
                                                                      std::optional<AudioFormat> sound)
{
    std::unique_ptr<MediaFileReader> reader(new MediaFileReader);
    const QByteArray encodedPath = QFile::encodeName(path);

    AVFormatContext *input = nullptr;
    if (int error = avformat_open_input(&input, encodedPath.constData(), nullptr, nullptr); error < 0)
        return CaptureError::configuration(ffmpeg::errorText(error));
    // From here the reader owns the input, and every early return closes it.
    reader->m_input.reset(input);
    if (int error = avformat_find_stream_info(input, nullptr); error < 0)
        return CaptureError::configuration(ffmpeg::errorText(error));

    reader->m_videoStream = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (reader->m_videoStream < 0)
        return CaptureError::configuration(ffmpeg::errorText(reader->m_videoStream));
    AVStream *video = input->streams[reader->m_videoStream];
    int error = 0;
    reader->m_videoDecoder = openDecoder(video, &error);
    if (!reader->m_videoDecoder)
        return CaptureError::configuration(ffmpeg::errorText(error));
    reader->m_videoSize = QSize(video->codecpar->width, video->codecpar->height);
    // Sound and pictures are timed from the first picture, on one clock.
    if (video->start_time != AV_NOPTS_VALUE)
        reader->m_originSeconds = video->start_time * av_q2d(video->time_base);
    // An unknown rate comes back as 0/1 and leaves the default of 30; 30000/1001 gives about
    // 29.97.
    const AVRational rate = av_guess_frame_rate(input, video, nullptr);
    if (rate.num > 0 && rate.den > 0)
        reader->m_frameRate = av_q2d(rate);

    if (sound) {
        // A file without a usable sound track is replayed without sound.
        const int audioStream = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, reader->m_videoStream, nullptr, 0);
        if (audioStream >= 0) {
            ffmpeg::CodecContextPtr decoder = openDecoder(input->streams[audioStream], &error);
            AVChannelLayout outputLayout;
            av_channel_layout_default(&outputLayout, sound->channelCount);
            SwrContext *resampler = nullptr;
            if (decoder
                && swr_alloc_set_opts2(&resampler, &outputLayout, sampleFormatOf(*sound), sound->sampleRate,
                                       &decoder->ch_layout, decoder->sample_fmt, decoder->sample_rate, 0, nullptr)
                       >= 0
                && swr_init(resampler) >= 0) {
                // Set together, and only once decoder and resampler both work, so hasSound() also
                // vouches for the resampler and the format that soundOf() uses. Otherwise
                // m_audioStream stays -1 and matches no packet.
                reader->m_audioStream = audioStream;
                reader->m_audioDecoder = std::move(decoder);
                reader->m_resampler.reset(resampler);
                reader->m_soundFormat = sound;
            } else {
                swr_free(&resampler);
            }
            av_channel_layout_uninit(&outputLayout);
        }
    }

    reader->m_packet.reset(av_packet_alloc());
    reader->m_frame.reset(av_frame_alloc());
    if (!reader->m_packet || !reader->m_frame)
        return CaptureError::configuration(ffmpeg::errorText(AVERROR(ENOMEM)));
    return reader;
}

// Tells which layout to expect: pictures in other decoder formats are handed out as I420.
bool MediaFileReader::decodesNv12() const
{
    return m_videoDecoder->pix_fmt == AV_PIX_FMT_NV12;
}

std::optional<MediaFileReader::Item> MediaFileReader::next()
{
    // One packet may yield nothing, for instance while the decoder holds pictures back for
    // reordering or when it belongs to another stream, so reading goes on until something is
    // queued.
    while (m_ready.empty())
        if (!readMore())
            return std::nullopt;
    Item item = std::move(m_ready.front());
    m_ready.pop_front();
    return item;
}

// Returns true when reading may go on, even if this packet queued nothing, and false at the end or
// on a read error.
bool MediaFileReader::readMore()
{
    if (m_endOfFile)
        return false;
    const int error = av_read_frame(m_input.get(), m_packet.get());
    if (error == AVERROR_EOF) {
        m_endOfFile = true;
        // A null packet makes the decoder give out the pictures it still holds. m_endOfFile is
        // already set, so this happens once per pass.
        avcodec_send_packet(m_videoDecoder.get(), nullptr);
        drain(m_videoDecoder.get(), true);
        if (m_audioDecoder) {
            avcodec_send_packet(m_audioDecoder.get(), nullptr);
            drain(m_audioDecoder.get(), false);
        }
        return !m_ready.empty();
    }
    if (error < 0) {
        m_error = ffmpeg::errorText(error);
        return false;
    }
    if (m_packet->stream_index == m_videoStream) {
        // A packet the decoder refuses is skipped and reading continues. Draining after each
        // accepted packet keeps the decoder's output from filling up and blocking the next one.
        if (avcodec_send_packet(m_videoDecoder.get(), m_packet.get()) >= 0)
            drain(m_videoDecoder.get(), true);
    } else if (m_packet->stream_index == m_audioStream) {
        if (avcodec_send_packet(m_audioDecoder.get(), m_packet.get()) >= 0)
            drain(m_audioDecoder.get(), false);
    }
    // av_read_frame hands over a new reference each time, so this one must be dropped first.
    av_packet_unref(m_packet.get());
    return true;
}

void MediaFileReader::drain(AVCodecContext *decoder, bool video)
{
    const AVStream *stream = m_input->streams[video ? m_videoStream : m_audioStream];
    // A negative result ends the loop, whether the decoder wants more input, is finished or has
    // failed.
    while (avcodec_receive_frame(decoder, m_frame.get()) >= 0) {
        const int64_t timestamp = m_frame->best_effort_timestamp == AV_NOPTS_VALUE ? m_frame->pts
                                                                                    : m_frame->best_effort_timestamp;
        // With a time base of 1/90000 and an origin of 1.4 s, timestamp 216000 is 2.4 s and
        // becomes 1.0. Sound from before the first picture is clamped to 0, as is a frame without
        // a timestamp.
        const double seconds =
            timestamp == AV_NOPTS_VALUE ? 0 : std::max(0.0, timestamp * av_q2d(stream->time_base) - m_originSeconds);
        if (video) {
            if (std::optional<VideoFrame> picture = pictureOf(m_frame.get()))
                m_ready.push_back(Picture{*picture, seconds});
        } else if (QByteArray data = soundOf(m_frame.get()); !data.isEmpty()) {
            m_ready.push_back(Sound{data, seconds});
        }
        // A wrapped picture holds its own reference to the buffer, so it outlives this release.
        av_frame_unref(m_frame.get());
    }
}

std::optional<VideoFrame> MediaFileReader::pictureOf(AVFrame *frame)
{
    const QSize size(frame->width, frame->height);
    const auto format = static_cast<AVPixelFormat>(frame->format);
    // These layouts need no pixel copy; YUVJ420P has the same planes as YUV420P.
    if (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_NV12) {
        // The decoder's own buffer, kept alive by a reference for as long as the frame is used.
        std::shared_ptr<AVFrame> reference(av_frame_clone(frame), [](AVFrame *f) { av_frame_free(&f); });
        if (!reference)
            return std::nullopt;
        return VideoFrame::wrap(format == AV_PIX_FMT_NV12 ? PixelFormat::nv12 : PixelFormat::i420, size,
                                {reference->data[0], reference->data[1], reference->data[2]},
                                {reference->linesize[0], reference->linesize[1], reference->linesize[2]},
                                reference);
    }

    // sws_getCachedContext returns the old scaler if it still fits, or else frees it and makes a
    // new one. Ownership must therefore be released first, or the scaler would be freed twice.
    m_scaler.reset(sws_getCachedContext(m_scaler.release(), frame->width, frame->height, format, frame->width,
                                        frame->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr,
                                        nullptr));
    if (!m_scaler)
        return std::nullopt;
    // The picture size can change within a stream, and the pool's frames have one fixed size.
    if (!m_convertedPool || m_convertedPool->frameSize() != size)
        m_convertedPool = std::make_unique<PixelBufferPool>(PixelFormat::i420, size, convertedPoolCapacity);
    std::optional<VideoFrame> converted = m_convertedPool->acquire();
    if (!converted)
        return std::nullopt;
    uint8_t *planes[4] = {converted->data(0), converted->data(1), converted->data(2), nullptr};
    int strides[4] = {converted->stride(0), converted->stride(1), converted->stride(2), 0};
    sws_scale(m_scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
    return converted;
}

QByteArray MediaFileReader::soundOf(const AVFrame *frame)
{
    // An upper bound that counts samples still buffered in the resampler; 1024 samples at 44.1 kHz
    // make about 1115 at 48 kHz.
    const int capacity = swr_get_out_samples(m_resampler.get(), frame->nb_samples);
    if (capacity <= 0)
        return {};
    QByteArray data(capacity * m_soundFormat->bytesPerFrame(), Qt::Uninitialized);
    auto *output = reinterpret_cast<uint8_t *>(data.data());
    const int converted = swr_convert(m_resampler.get(), &output, capacity,
                                      const_cast<const uint8_t **>(frame->extended_data), frame->nb_samples);
    if (converted <= 0)
        return {};
    // Cuts off the uninitialised tail beyond what was really converted.
    data.truncate(converted * m_soundFormat->bytesPerFrame());
    return data;
}

bool MediaFileReader::rewind()
{
    // Seeks to time 0 or earlier, never past it. On failure the decoders and the queue are left as
    // they were.
    if (avformat_seek_file(m_input.get(), -1, INT64_MIN, 0, 0, 0) < 0)
        return false;
    // Flushing also ends the draining begun at the end of the file; without it the decoders would
    // accept no more packets.
    avcodec_flush_buffers(m_videoDecoder.get());
    if (m_audioDecoder)
        avcodec_flush_buffers(m_audioDecoder.get());
    // Items queued before the jump would otherwise come out ahead of the file's start. Times begin
    // again near 0, so a timeline that goes on across loops is up to the caller.
    m_ready.clear();
    m_endOfFile = false;
    return true;
}

} // namespace quedra
