#pragma once

#include "capture/AudioSamples.h"
#include "capture/CaptureError.h"
#include "capture/FfmpegHandles.h"
#include "capture/PixelBufferPool.h"
#include "capture/VideoFrame.h"

#include <QByteArray>
#include <QSize>
#include <QString>

#include <deque>
#include <memory>
#include <optional>
#include <variant>

struct SwsContext;

namespace quedra {

// Decodes a movie file's pictures, and optionally its sound, in file order: pictures as NV12 or I420 frames
// (other layouts are converted), sound as interleaved samples in the format asked for.
class MediaFileReader {
public:
    struct Picture {
        VideoFrame frame;
        double seconds = 0; // from the start of the file
    };
    struct Sound {
        QByteArray data;
        double seconds = 0;
    };
    using Item = std::variant<Picture, Sound>;

    // Fails with FFmpeg's text, or when the file has no video.
    static CaptureResult<std::unique_ptr<MediaFileReader>> open(const QString &path,
                                                                std::optional<AudioFormat> sound);
    ~MediaFileReader();
    MediaFileReader(const MediaFileReader &) = delete;
    MediaFileReader &operator=(const MediaFileReader &) = delete;

    QSize videoSize() const { return m_videoSize; }
    double frameRate() const { return m_frameRate; }
    bool decodesNv12() const;
    bool hasSound() const { return m_audioDecoder != nullptr; }

    // The next picture or sound; nothing at the end of the file or on a decoding error (see error()).
    std::optional<Item> next();
    // Back to the start of the file.
    bool rewind();
    QString error() const { return m_error; }

private:
    MediaFileReader() = default;
    bool readMore();
    void drain(AVCodecContext *decoder, bool video);
    std::optional<VideoFrame> pictureOf(AVFrame *frame);
    QByteArray soundOf(const AVFrame *frame);

    struct InputDeleter {
        void operator()(AVFormatContext *context) const { avformat_close_input(&context); }
    };
    struct ScalerDeleter {
        void operator()(SwsContext *scaler) const;
    };

    std::unique_ptr<AVFormatContext, InputDeleter> m_input;
    ffmpeg::CodecContextPtr m_videoDecoder;
    ffmpeg::CodecContextPtr m_audioDecoder;
    ffmpeg::ResamplerPtr m_resampler;
    ffmpeg::PacketPtr m_packet;
    ffmpeg::FramePtr m_frame;
    std::unique_ptr<SwsContext, ScalerDeleter> m_scaler;
    std::unique_ptr<PixelBufferPool> m_convertedPool;
    int m_videoStream = -1;
    int m_audioStream = -1;
    QSize m_videoSize;
    double m_frameRate = 30;
    double m_originSeconds = 0;
    std::optional<AudioFormat> m_soundFormat;
    std::deque<Item> m_ready;
    bool m_endOfFile = false;
    QString m_error;
};

} // namespace quedra
