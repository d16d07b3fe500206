/*
 * Lays out I420 and NV12 pictures and builds frames that are views: plane pointers and strides
 * plus a shared owner that keeps the bytes alive. storageSize and overStorage must agree on the
 * layout, as allocate sizes the block with one and places the planes with the other.
 */
#include "capture/VideoFrame.h"

#include <cstdlib>

namespace quedra {
namespace {

constexpr int rowAlignment = 64;

int alignedStride(int bytes)
{
    // Rounds up to a multiple of 64: 1080 becomes 1088, while 1920 stays.
    return (bytes + rowAlignment - 1) / rowAlignment * rowAlignment;
}

int chromaHeight(QSize size)
{
    return (size.height() + 1) / 2;
}

std::array<int, VideoFrame::maxPlanes> planeStrides(PixelFormat format, QSize size)
{
    const int chromaWidth = (size.width() + 1) / 2;
    if (format == PixelFormat::i420)
        return {alignedStride(size.width()), alignedStride(chromaWidth), alignedStride(chromaWidth)};
    // U and V share one plane here; the zero stride adds nothing in storageSize.
    return {alignedStride(size.width()), alignedStride(chromaWidth * 2), 0};
}

} // namespace

std::size_t VideoFrame::storageSize(PixelFormat format, QSize size)
{
    const auto strides = planeStrides(format, size);
    return std::size_t(strides[0]) * size.height() + std::size_t(strides[1] + strides[2]) * chromaHeight(size);
}

VideoFrame VideoFrame::overStorage(PixelFormat format, QSize size, uint8_t *bytes, std::shared_ptr<const void> owner)
{
    const auto strides = planeStrides(format, size);
    std::array<uint8_t *, maxPlanes> planes{};
    planes[0] = bytes;
    planes[1] = planes[0] + std::size_t(strides[0]) * size.height();
    if (format == PixelFormat::i420)
        planes[2] = planes[1] + std::size_t(strides[1]) * chromaHeight(size);
    return wrap(format, size, planes, strides, std::move(owner));
}

VideoFrame VideoFrame::allocate(PixelFormat format, QSize size)
{
    const std::size_t bytes = storageSize(format, size);
    // aligned_alloc wants a size that is a multiple of the alignment, which the rounded strides
    // guarantee.
    std::shared_ptr<uint8_t> storage(static_cast<uint8_t *>(std::aligned_alloc(rowAlignment, bytes)), &std::free);
    return overStorage(format, size, storage.get(), storage);
}

VideoFrame VideoFrame::wrap(PixelFormat format, QSize size, const std::array<uint8_t *, maxPlanes> &planes,
                            const std::array<int, maxPlanes> &strides, std::shared_ptr<const void> owner)
{
    VideoFrame frame;
    frame.m_format = format;
    frame.m_size = size;
    frame.m_planes = planes;
    frame.m_strides = strides;
    frame.m_owner = std::move(owner);
    return frame;
}

VideoFrame VideoFrame::cropped(const QRect &rect) const
{
    // Shares the pixels instead of copying. The origin moves to even coordinates, (101, 51) to
    // (100, 50), while the size stays as given; the rectangle is not clipped, so it must lie
    // inside the frame.
    const int x = rect.x() & ~1;
    const int y = rect.y() & ~1;
    VideoFrame part = *this;
    part.m_size = rect.size();
    part.m_planes[0] = m_planes[0] + std::size_t(y) * m_strides[0] + x;
    if (m_format == PixelFormat::i420) {
        part.m_planes[1] = m_planes[1] + std::size_t(y / 2) * m_strides[1] + x / 2;
        part.m_planes[2] = m_planes[2] + std::size_t(y / 2) * m_strides[2] + x / 2;
    } else {
        part.m_planes[1] = m_planes[1] + std::size_t(y / 2) * m_strides[1] + x;
    }
    return part;
}

} // namespace quedra
