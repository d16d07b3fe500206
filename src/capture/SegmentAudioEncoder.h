#pragma once

#include "capture/AudioSamples.h"
#include "capture/FfmpegHandles.h"

#include <functional>
#include <memory>

namespace quedra {

// The AAC encoder of a block: converts interleaved microphone samples, cuts them into encoder frames and
// stamps them by their position on the block's sample clock.
class SegmentAudioEncoder {
public:
    using PacketSink = std::function<int(AVPacket *)>;

    // Nothing when the format cannot be encoded; the block is then written without sound.
    static std::unique_ptr<SegmentAudioEncoder> open(const AudioFormat &format);
    ~SegmentAudioEncoder();

    AVCodecContext *context() const { return m_context.get(); }
    const AudioFormat &format() const { return m_format; }

    // Queues `frameCount` sample frames; the first buffer of the block starts at `firstSample` on the
    // block's clock (1 / sampleRate), later ones follow without gaps. Every full encoder frame is encoded
    // and its packets handed to `sink`. AVERROR codes.
    int push(const uint8_t *interleaved, int frameCount, int64_t firstSample, const PacketSink &sink);
    // Encodes what is queued up to `endSample` (later sound is dropped) and drains the encoder.
    int finish(int64_t endSample, const PacketSink &sink);

private:
    SegmentAudioEncoder() = default;
    int encodeQueued(int frames, const PacketSink &sink);
    int drain(const PacketSink &sink);

    AudioFormat m_format;
    ffmpeg::CodecContextPtr m_context;
    ffmpeg::ResamplerPtr m_resampler;
    ffmpeg::AudioFifoPtr m_fifo;
    ffmpeg::FramePtr m_converted;
    ffmpeg::PacketPtr m_packet;
    int64_t m_nextPts = AV_NOPTS_VALUE; // position of the first queued sample
};

} // namespace quedra
