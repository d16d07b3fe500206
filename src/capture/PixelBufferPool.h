#pragma once

#include "capture/VideoFrame.h"

#include <chrono>
#include <memory>
#include <optional>

namespace quedra {

// A bounded set of equally sized frames, allocated on first use and reused. A frame goes back to the pool
// when its last copy is released, from any thread; the pool's storage outlives the pool object while
// frames are out.
class PixelBufferPool {
public:
    PixelBufferPool(PixelFormat format, QSize frameSize, int capacity);
    ~PixelBufferPool();
    PixelBufferPool(const PixelBufferPool &) = delete;
    PixelBufferPool &operator=(const PixelBufferPool &) = delete;

    // A free frame (contents undefined), or nothing when all `capacity` frames are in use.
    std::optional<VideoFrame> acquire();
    // As acquire, but waits up to `timeout` for a frame to come back.
    std::optional<VideoFrame> acquire(std::chrono::milliseconds timeout);

    PixelFormat format() const;
    QSize frameSize() const;
    int capacity() const;
    int framesInUse() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace quedra
