#pragma once

#include "capture/CaptureError.h"
#include "capture/FfmpegHandles.h"
#include "capture/VideoFrame.h"

#include <QSize>
#include <QString>

#include <memory>

namespace quedra {

// The video encoder of a block: HEVC on a hardware encoder when one works, otherwise H.264 High on x264.
// Takes I420 frames; converts or uploads them when the encoder wants another layout.
class SegmentVideoEncoder {
public:
    // Frames are stamped on this clock; 512 ticks per frame at 30 fps.
    static constexpr AVRational timeBase{1, 15360};
    static constexpr int framesPerSecond = 30;
    static constexpr int keyFrameInterval = 60;
    static constexpr int64_t h264BitRate = 7'000'000;
    static constexpr int64_t hevcBitRate = 4'500'000;

    // HEVC when asked and a hardware encoder takes a frame, otherwise H.264.
    static CaptureResult<std::unique_ptr<SegmentVideoEncoder>> open(QSize size, bool preferHevc);
    // Whether some hardware HEVC encoder opens and encodes here. Probed once per process.
    static bool hardwareHevcAvailable();

    ~SegmentVideoEncoder();

    AVCodecContext *context() const { return m_context.get(); }
    QString codecName() const { return QString::fromUtf8(m_context->codec->name); }
    bool isHevc() const { return m_context->codec_id == AV_CODEC_ID_HEVC; }

    // Submits one frame stamped `pts` (in timeBase); a null frame starts draining. AVERROR codes.
    int send(const VideoFrame *frame, int64_t pts);
    int receive(AVPacket *packet) { return avcodec_receive_packet(m_context.get(), packet); }

private:
    enum class Input { planar, semiPlanar, hardwareUpload };

    SegmentVideoEncoder() = default;
    static std::unique_ptr<SegmentVideoEncoder> openH264(QSize size, int *error);
    static std::unique_ptr<SegmentVideoEncoder> openHardwareHevc(QSize size);
    static std::unique_ptr<SegmentVideoEncoder> openHardware(const AVCodec *codec, QSize size);
    ffmpeg::FramePtr inputFrame(const VideoFrame &frame, int *error) const;

    ffmpeg::CodecContextPtr m_context;
    ffmpeg::BufferRefPtr m_hardwareDevice;
    ffmpeg::BufferRefPtr m_hardwareFrames;
    Input m_input = Input::planar;
};

} // namespace quedra
