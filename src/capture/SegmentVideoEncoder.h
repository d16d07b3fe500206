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
    // x264 settings that hold 30 frames per second at 1080 x 1920 beside the compositor on two cores with
    // room to spare (bench/compose_encode: about 0.45 of a core; superfast needs 0.75). ultrafast alone
    // gives Baseline or Main whatever profile is asked; CABAC and the 8x8 transform make it High, and the
    // deblocking filter it drops costs nothing measurable. scenecut=0 keeps key frames exactly 60 apart.
    static constexpr const char *x264Preset = "ultrafast";
    static constexpr const char *x264Parameters = "scenecut=0:open-gop=0:cabac=1:8x8dct=1:deblock=0,0";
    static constexpr int x264BFrames = 0;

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
