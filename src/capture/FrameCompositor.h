#pragma once

#include "capture/OverlayRenderer.h"
#include "capture/PixelBufferPool.h"
#include "capture/VideoFrame.h"

#include <QSize>
#include <QStringList>

#include <optional>
#include <vector>

namespace quedra {

// Builds each recorded picture: the back camera filling the frame, the front camera as a framed inset in the
// top-right corner, the text box in the top-left corner. Works on the I420 planes the encoder takes; keeps
// its scratch planes between frames, so it is meant to be used from one thread.
class FrameCompositor {
public:
    static constexpr QSize defaultOutputSize{1080, 1920};

    explicit FrameCompositor(QSize outputSize = defaultOutputSize);

    // A frame from `pool` (I420 of the output size) with the composed picture, or nothing when the pool
    // has no free frame. Landscape camera pictures are turned a quarter clockwise; no `lines`, no box.
    std::optional<VideoFrame> compose(const VideoFrame &back, const std::optional<VideoFrame> &front,
                                      const QStringList &lines, PixelBufferPool &pool);

    QSize outputSize() const { return m_outputSize; }
    OverlayRenderer &overlay() { return m_overlay; }

private:
    void drawBack(const VideoFrame &back, const VideoFrame &output);
    void drawInset(const VideoFrame &front, const VideoFrame &output);
    void drawInsetBorder(const QRect &inset, const VideoFrame &output);
    const VideoFrame &scratch(VideoFrame &frame, PixelFormat format, QSize size);

    QSize m_outputSize;
    OverlayRenderer m_overlay;
    VideoFrame m_backScratch;
    VideoFrame m_frontScratch;
    VideoFrame m_borderColour;
    std::vector<uint8_t> m_borderAlpha;
};

} // namespace quedra
