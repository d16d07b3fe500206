#pragma once

#include "capture/PixelBufferPool.h"
#include "capture/VideoFrame.h"

#include <QVideoFrame>

#include <optional>

namespace quedra {

// Copies a camera picture as Qt Multimedia hands it (planar or packed YUV, RGB in any byte order, JPEG) into
// an I420 frame from `pool`, whose frame size must be the picture's. Nothing when the layout is not one
// cameras use, the picture cannot be mapped, or the pool has no free frame.
std::optional<VideoFrame> videoFrameFromQt(const QVideoFrame &picture, PixelBufferPool &pool);

// Whether videoFrameFromQt can convert pictures of this layout.
bool canConvertFromQt(QVideoFrameFormat::PixelFormat format);

} // namespace quedra
