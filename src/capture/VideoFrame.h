#pragma once

#include <QRect>
#include <QSize>

#include <array>
#include <cstdint>
#include <memory>

namespace quedra {

// The planar layouts the cameras deliver and the encoder takes.
enum class PixelFormat {
    i420, // Y, U, V planes; chroma at half width and height
    nv12, // Y plane, interleaved UV plane at half height
};

// One picture in YUV planes. Copies share the pixels; the storage lives while any copy (or a keep-alive
// owner given to `wrap`) does, and pool frames return to their pool when the last copy goes.
class VideoFrame {
public:
    static constexpr int maxPlanes = 3;

    VideoFrame() = default;

    // A frame in its own storage, rows aligned for SIMD.
    static VideoFrame allocate(PixelFormat format, QSize size);
    // A frame over pixels someone else owns; `owner` is kept alive as long as the frame.
    static VideoFrame wrap(PixelFormat format, QSize size, const std::array<uint8_t *, maxPlanes> &planes,
                           const std::array<int, maxPlanes> &strides, std::shared_ptr<const void> owner);

    bool isNull() const { return !m_owner; }
    PixelFormat format() const { return m_format; }
    QSize size() const { return m_size; }
    int width() const { return m_size.width(); }
    int height() const { return m_size.height(); }
    int planeCount() const { return m_format == PixelFormat::i420 ? 3 : 2; }
    uint8_t *data(int plane) const { return m_planes[plane]; }
    int stride(int plane) const { return m_strides[plane]; }

    // The pixels of `rect` as a frame over the same storage. The origin is moved down to even
    // coordinates, where the chroma samples start.
    VideoFrame cropped(const QRect &rect) const;

    // Bytes one frame of this format and size needs with aligned rows.
    static std::size_t storageSize(PixelFormat format, QSize size);
    // Lays the planes of a frame out in `bytes` (at least storageSize long).
    static VideoFrame overStorage(PixelFormat format, QSize size, uint8_t *bytes, std::shared_ptr<const void> owner);

private:
    PixelFormat m_format = PixelFormat::i420;
    QSize m_size;
    std::array<uint8_t *, maxPlanes> m_planes{};
    std::array<int, maxPlanes> m_strides{};
    std::shared_ptr<const void> m_owner;
};

} // namespace quedra
