/*
 * Reads finished movies back through FFmpeg, so tests can check the file itself instead of what
 * its writer reports. Both entry points open the file through one helper that owns the demuxer.
 * inspectMovie stops at the container and stream parameters, while decodeVideo sends every video
 * packet through a decoder and counts what comes out. The frame it keeps is I420, the layout that
 * the sampling and image helpers expect. A file that cannot be opened gives an empty result.
 */
#include "MediaProbe.h"

#include "capture/FfmpegHandles.h"

#include <QFile>

#include <libyuv.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace quedra::test {
namespace {

struct InputContextDeleter {
    // avformat_close_input wants the address of a pointer and sets it to null; the by-value
    // parameter provides one.
    void operator()(AVFormatContext *context) const { avformat_close_input(&context); }
};
using InputContextPtr = std::unique_ptr<AVFormatContext, InputContextDeleter>;

InputContextPtr openInput(const QString &path)
{
    AVFormatContext *context = nullptr;
    // On failure FFmpeg frees the context itself, so ownership is taken only after a successful
    // open.
    if (avformat_open_input(&context, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return nullptr;
    InputContextPtr input(context);
    if (avformat_find_stream_info(context, nullptr) < 0)
        return nullptr;
    return input;
}

StreamFacts streamFacts(const AVStream *stream)
{
    const AVCodecParameters *parameters = stream->codecpar;
    StreamFacts facts;
    facts.codec = QString::fromUtf8(avcodec_get_name(parameters->codec_id));
    // Unknown profiles give a null name, and the field then stays empty.
    if (const char *profile = avcodec_profile_name(parameters->codec_id, parameters->profile))
        facts.profile = QString::fromUtf8(profile);
    // The format field holds a pixel format only for video; for audio the same number means a
    // sample format.
    if (parameters->codec_type == AVMEDIA_TYPE_VIDEO) {
        if (const char *format = av_get_pix_fmt_name(AVPixelFormat(parameters->format)))
            facts.pixelFormat = QString::fromUtf8(format);
    }
    facts.width = parameters->width;
    facts.height = parameters->height;
    facts.averageFrameRate = av_q2d(stream->avg_frame_rate);
    // The duration counts ticks of the stream's time base: 1200 ticks of 1/600 are 2 seconds.
    // Without a known duration the field stays 0.
    if (stream->duration != AV_NOPTS_VALUE)
        facts.duration = stream->duration * av_q2d(stream->time_base);
    facts.sampleRate = parameters->sample_rate;
    return facts;
}

// The copy is needed because the decoder's buffers are released after each frame. The planes are
// read as 8-bit 4:2:0 without a check, so the movie must have that format.
VideoFrame copyFrame(const AVFrame *frame)
{
    VideoFrame copy = VideoFrame::allocate(PixelFormat::i420, QSize(frame->width, frame->height));
    libyuv::I420Copy(frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1], frame->data[2],
                     frame->linesize[2], copy.data(0), copy.stride(0), copy.data(1), copy.stride(1), copy.data(2),
                     copy.stride(2), frame->width, frame->height);
    return copy;
}

} // namespace

std::optional<MovieFacts> inspectMovie(const QString &path)
{
    InputContextPtr input = openInput(path);
    if (!input)
        return std::nullopt;
    MovieFacts facts;
    facts.formatName = QString::fromUtf8(input->iformat->name);
    if (const AVDictionaryEntry *brand = av_dict_get(input->metadata, "major_brand", nullptr, 0))
        facts.majorBrand = QString::fromUtf8(brand->value);
    // The first stream of each kind is described; later ones are ignored.
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream *stream = input->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !facts.video)
            facts.video = streamFacts(stream);
        else if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && !facts.audio)
            facts.audio = streamFacts(stream);
    }
    return facts;
}

DecodedVideo decodeVideo(const QString &path, int keepIndex)
{
    DecodedVideo decoded;
    InputContextPtr input = openInput(path);
    if (!input)
        return decoded;
    const int streamIndex = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (streamIndex < 0)
        return decoded;
    const AVStream *stream = input->streams[streamIndex];
    const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
    ffmpeg::CodecContextPtr decoder(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(decoder.get(), stream->codecpar);
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return decoded;

    ffmpeg::PacketPtr packet(av_packet_alloc());
    ffmpeg::FramePtr frame(av_frame_alloc());
    // Takes out all frames the decoder has ready. EAGAIN means it needs another packet and EOF
    // that it has been flushed; other results count as errors.
    const auto receiveFrames = [&] {
        int result = 0;
        while ((result = avcodec_receive_frame(decoder.get(), frame.get())) == 0) {
            if (frame->decode_error_flags || (frame->flags & AV_FRAME_FLAG_CORRUPT))
                ++decoded.decodeErrors;
            // The counter is raised only at the end of the loop, so here it is the current frame's
            // index, starting at 0.
            if (frame->key_frame)
                decoded.keyFrames.push_back(decoded.frameCount);
            // With a negative index each frame replaces the one before, which leaves the last.
            if (keepIndex < 0 || decoded.frameCount == keepIndex)
                decoded.keptFrame = copyFrame(frame.get());
            ++decoded.frameCount;
            av_frame_unref(frame.get());
        }
        if (result != AVERROR(EAGAIN) && result != AVERROR_EOF)
            ++decoded.decodeErrors;
    };
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == streamIndex) {
            if (avcodec_send_packet(decoder.get(), packet.get()) < 0)
                ++decoded.decodeErrors;
            receiveFrames();
        }
        // Packets of other streams hold a reference too, so each one read is released.
        av_packet_unref(packet.get());
    }
    // A null packet flushes the decoder. Frames it held back for reordering come out only now, and
    // the count would be short without them.
    avcodec_send_packet(decoder.get(), nullptr);
    receiveFrames();
    return decoded;
}

Yuv sampleAt(const VideoFrame &frame, int x, int y)
{
    // Chroma planes have half the size in both directions: pixel (5, 3) reads luma at column 5 of
    // row 3 and chroma at column 2 of row 1.
    return {frame.data(0)[y * frame.stride(0) + x], frame.data(1)[(y / 2) * frame.stride(1) + x / 2],
            frame.data(2)[(y / 2) * frame.stride(2) + x / 2]};
}

QImage toImage(const VideoFrame &i420)
{
    QImage image(i420.size(), QImage::Format_ARGB32);
    libyuv::I420ToARGB(i420.data(0), i420.stride(0), i420.data(1), i420.stride(1), i420.data(2), i420.stride(2),
                       image.bits(), image.bytesPerLine(), i420.width(), i420.height());
    return image;
}

} // namespace quedra::test
