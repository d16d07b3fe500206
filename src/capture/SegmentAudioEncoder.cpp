/*
 * Encodes one block's microphone sound to AAC. Samples pass from push through the resampler into a
 * FIFO, from there in encoder-sized pieces to the codec, and its packets go to the caller's sink.
 * The position of the FIFO's first sample is shared by push, finish and encodeQueued and gives
 * each piece its timestamp. Calls run open, then push as sound arrives, then finish once, since a
 * flushed encoder takes no more input.
 */
#include "capture/SegmentAudioEncoder.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>

namespace quedra {
namespace {

constexpr int64_t bitRatePerChannel = 64'000;
// Added once to the per-channel rate: mono gets 64,000 + 64,000 = 128,000 bit/s, stereo 192,000.
constexpr int64_t baseBitRate = 64'000;

bool supportsSampleRate(const AVCodec *codec, int rate)
{
    // A null list means the codec states no restriction; otherwise the list ends with a zero.
    if (!codec->supported_samplerates)
        return true;
    for (const int *candidate = codec->supported_samplerates; *candidate; ++candidate) {
        if (*candidate == rate)
            return true;
    }
    return false;
}

} // namespace

SegmentAudioEncoder::~SegmentAudioEncoder() = default;

std::unique_ptr<SegmentAudioEncoder> SegmentAudioEncoder::open(const AudioFormat &format)
{
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec || format.channelCount < 1 || !supportsSampleRate(codec, format.sampleRate))
        return nullptr;

    // Each handle is owned by the encoder object, so an early return frees whatever was built so
    // far.
    std::unique_ptr<SegmentAudioEncoder> encoder(new SegmentAudioEncoder);
    encoder->m_format = format;
    encoder->m_context.reset(avcodec_alloc_context3(codec));
    AVCodecContext *context = encoder->m_context.get();
    if (!context)
        return nullptr;
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    context->sample_rate = format.sampleRate;
    // One tick is one sample, which lets sample positions serve directly as timestamps.
    context->time_base = AVRational{1, format.sampleRate};
    av_channel_layout_default(&context->ch_layout, format.channelCount);
    context->bit_rate = baseBitRate + bitRatePerChannel * format.channelCount;
    // Puts the AAC configuration in the context's extradata, where a container such as MP4 expects
    // it; it must be set before the codec is opened.
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(context, codec, nullptr) < 0)
        return nullptr;

    const AVSampleFormat inputFormat =
        format.sampleFormat == AudioSampleFormat::int16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLT;
    SwrContext *resampler = nullptr;
    // Layout and rate are the same on both sides, so just the sample format changes, from
    // interleaved to planar float, and the sample count is kept.
    if (swr_alloc_set_opts2(&resampler, &context->ch_layout, context->sample_fmt, context->sample_rate,
                            &context->ch_layout, inputFormat, format.sampleRate, 0, nullptr) < 0)
        return nullptr;
    encoder->m_resampler.reset(resampler);
    if (swr_init(resampler) < 0)
        return nullptr;

    // frame_size is known only after avcodec_open2. The capacity is a starting size: the FIFO
    // grows when a write needs more.
    encoder->m_fifo.reset(av_audio_fifo_alloc(context->sample_fmt, format.channelCount, context->frame_size * 4));
    encoder->m_packet.reset(av_packet_alloc());
    if (!encoder->m_fifo || !encoder->m_packet)
        return nullptr;
    return encoder;
}

int SegmentAudioEncoder::push(const uint8_t *interleaved, int frameCount, int64_t firstSample,
                              const PacketSink &sink)
{
    if (frameCount <= 0)
        return 0;
    // Set after the empty-buffer check, so an empty buffer cannot fix the block's starting
    // position.
    if (m_nextPts == AV_NOPTS_VALUE)
        m_nextPts = firstSample;
    // The conversion frame is reused and replaced only by a larger one.
    if (!m_converted || m_converted->nb_samples < frameCount) {
        m_converted.reset(av_frame_alloc());
        if (!m_converted)
            return AVERROR(ENOMEM);
        m_converted->format = m_context->sample_fmt;
        m_converted->nb_samples = frameCount;
        if (int error = av_channel_layout_copy(&m_converted->ch_layout, &m_context->ch_layout); error < 0)
            return error;
        if (int error = av_frame_get_buffer(m_converted.get(), 0); error < 0) {
            m_converted.reset();
            return error;
        }
    }
    const uint8_t *input[] = {interleaved};
    const int converted = swr_convert(m_resampler.get(), m_converted->data, frameCount, input, frameCount);
    if (converted < 0)
        return converted;
    if (int error = av_audio_fifo_write(m_fifo.get(), reinterpret_cast<void **>(m_converted->data), converted);
        error < 0)
        return error;
    // Rounds down to whole encoder frames: with a frame size of 1024 and 2500 samples queued, 2048
    // are encoded and 452 wait for the next push or for finish.
    return encodeQueued(av_audio_fifo_size(m_fifo.get()) / m_context->frame_size * m_context->frame_size, sink);
}

int SegmentAudioEncoder::finish(int64_t endSample, const PacketSink &sink)
{
    if (m_nextPts != AV_NOPTS_VALUE) {
        const int queued = av_audio_fifo_size(m_fifo.get());
        // Counts the queued samples that lie before the end. With the first at 4096 and 452
        // queued, an end of 4300 keeps 204, an end of 4000 keeps none and an end of 5000 keeps all
        // 452.
        const int kept = int(std::clamp<int64_t>(endSample - m_nextPts, 0, queued));
        if (int error = encodeQueued(kept, sink); error < 0)
            return error;
        av_audio_fifo_reset(m_fifo.get());
    }
    // A null frame starts the flush, which releases packets the encoder still holds back. It is
    // sent even when no sound was ever pushed.
    if (int error = avcodec_send_frame(m_context.get(), nullptr); error < 0)
        return error;
    return drain(sink);
}

// Encodes the first `frames` queued samples in encoder-frame pieces (the last may be shorter).
int SegmentAudioEncoder::encodeQueued(int frames, const PacketSink &sink)
{
    while (frames > 0) {
        const int count = std::min(frames, m_context->frame_size);
        // A new frame for each piece, because the encoder may keep a reference to the one it was
        // sent.
        ffmpeg::FramePtr frame(av_frame_alloc());
        if (!frame)
            return AVERROR(ENOMEM);
        frame->format = m_context->sample_fmt;
        frame->nb_samples = count;
        frame->sample_rate = m_context->sample_rate;
        if (int error = av_channel_layout_copy(&frame->ch_layout, &m_context->ch_layout); error < 0)
            return error;
        if (int error = av_frame_get_buffer(frame.get(), 0); error < 0)
            return error;
        if (int error = av_audio_fifo_read(m_fifo.get(), reinterpret_cast<void **>(frame->data), count); error < 0)
            return error;
        frame->pts = m_nextPts;
        // Moves on with the read above, so the position keeps matching the FIFO's first sample.
        m_nextPts += count;
        frames -= count;
        if (int error = avcodec_send_frame(m_context.get(), frame.get()); error < 0)
            return error;
        // Collecting packets after each send makes room for the next frame.
        if (int error = drain(sink); error < 0)
            return error;
    }
    return 0;
}

int SegmentAudioEncoder::drain(const PacketSink &sink)
{
    int error = 0;
    while ((error = avcodec_receive_packet(m_context.get(), m_packet.get())) == 0) {
        error = sink(m_packet.get());
        // The packet is reused and released even when the sink fails, so its data is lent to the
        // sink just for the call.
        av_packet_unref(m_packet.get());
        if (error < 0)
            return error;
    }
    // EAGAIN means the encoder wants more input and EOF that the flush is complete; both are
    // normal ends.
    return error == AVERROR(EAGAIN) || error == AVERROR_EOF ? 0 : error;
}

} // namespace quedra
