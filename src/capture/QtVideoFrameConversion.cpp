/*
 * Turns a mapped camera picture into an I420 frame by picking the libyuv routine for its pixel
 * layout. Two lookup functions cover the packed RGB and packed YUV layouts; planar, grey and JPEG
 * pictures are handled directly in videoFrameFromQt. That function checks the picture, maps it,
 * takes a frame from the pool and converts, in that order, so a refusal at one step spends nothing
 * on the later ones.
 */
#include "capture/QtVideoFrameConversion.h"

#include <libyuv.h>

namespace quedra {
namespace {

using Format = QVideoFrameFormat::PixelFormat;

// libyuv names packed RGB by the word order of a little-endian 32-bit value; Qt by the byte order in memory.
using PackedToI420 = int (*)(const uint8_t *, int, uint8_t *, int, uint8_t *, int, uint8_t *, int, int, int);

// Alpha does not enter the conversion, so the straight, premultiplied and X variants share one
// routine. Example: Format_BGRA8888 stores the bytes B, G, R, A, which a little-endian machine
// reads as the word 0xAARRGGBB, hence ARGBToI420. A null result means the layout is not packed
// RGB.
PackedToI420 packedConversion(Format format)
{
    switch (format) {
    case Format::Format_BGRA8888:
    case Format::Format_BGRA8888_Premultiplied:
    case Format::Format_BGRX8888:
        return libyuv::ARGBToI420;
    case Format::Format_ARGB8888:
    case Format::Format_ARGB8888_Premultiplied:
    case Format::Format_XRGB8888:
        return libyuv::BGRAToI420;
    case Format::Format_RGBA8888:
    case Format::Format_RGBX8888:
        return libyuv::ABGRToI420;
    case Format::Format_ABGR8888:
    case Format::Format_XBGR8888:
        return libyuv::RGBAToI420;
    default:
        return nullptr;
    }
}

using PackedYuvToI420 = int (*)(const uint8_t *, int, uint8_t *, int, uint8_t *, int, uint8_t *, int, int, int);

PackedYuvToI420 packedYuvConversion(Format format)
{
    switch (format) {
    case Format::Format_YUYV:
        return libyuv::YUY2ToI420;
    case Format::Format_UYVY:
        return libyuv::UYVYToI420;
    default:
        return nullptr;
    }
}

// Keeps a QVideoFrame mapped for reading for as long as it lives.
class MappedPicture {
public:
    // Mapping needs a non-const frame, so the class works on its own QVideoFrame handle, which
    // also keeps the picture's data alive while the plane pointers are in use.
    explicit MappedPicture(const QVideoFrame &picture) : m_picture(picture)
    {
        m_mapped = m_picture.map(QVideoFrame::ReadOnly);
    }
    ~MappedPicture()
    {
        // A failed map must not be paired with an unmap.
        if (m_mapped)
            m_picture.unmap();
    }
    bool isMapped() const { return m_mapped; }
    const uint8_t *bits(int plane) const { return std::as_const(m_picture).bits(plane); }
    int stride(int plane) const { return m_picture.bytesPerLine(plane); }
    int bytes(int plane) const { return m_picture.mappedBytes(plane); }

private:
    QVideoFrame m_picture;
    bool m_mapped = false;
};

} // namespace

// Has to agree with the switch in videoFrameFromQt: a layout accepted here without a conversion
// there would be mapped, take a pool frame and still yield nothing.
bool canConvertFromQt(Format format)
{
    switch (format) {
    case Format::Format_YUV420P:
    case Format::Format_YV12:
    case Format::Format_NV12:
    case Format::Format_NV21:
    case Format::Format_Y8:
    case Format::Format_Jpeg:
        return true;
    default:
        return packedConversion(format) || packedYuvConversion(format);
    }
}

std::optional<VideoFrame> videoFrameFromQt(const QVideoFrame &picture, PixelBufferPool &pool)
{
    const Format format = picture.pixelFormat();
    const QSize size = picture.size();
    // The conversions write width by height pixels into the pool frame's three planes, so equal
    // sizes and an I420 pool keep those writes inside its buffers.
    if (!picture.isValid() || size != pool.frameSize() || pool.format() != PixelFormat::i420
        || !canConvertFromQt(format))
        return std::nullopt;
    const MappedPicture mapped(picture);
    if (!mapped.isMapped())
        return std::nullopt;
    std::optional<VideoFrame> target = pool.acquire();
    if (!target)
        return std::nullopt;

    uint8_t *y = target->data(0);
    uint8_t *u = target->data(1);
    uint8_t *v = target->data(2);
    const int ys = target->stride(0);
    const int us = target->stride(1);
    const int vs = target->stride(2);
    const int w = size.width();
    const int h = size.height();
    // Starts as a failure, so a path that runs no conversion gives no frame.
    int result = -1;
    switch (format) {
    case Format::Format_YUV420P:
        result = libyuv::I420Copy(mapped.bits(0), mapped.stride(0), mapped.bits(1), mapped.stride(1), mapped.bits(2),
                                  mapped.stride(2), y, ys, u, us, v, vs, w, h);
        break;
    case Format::Format_YV12: // V before U
        result = libyuv::I420Copy(mapped.bits(0), mapped.stride(0), mapped.bits(2), mapped.stride(2), mapped.bits(1),
                                  mapped.stride(1), y, ys, u, us, v, vs, w, h);
        break;
    case Format::Format_NV12:
        result = libyuv::NV12ToI420(mapped.bits(0), mapped.stride(0), mapped.bits(1), mapped.stride(1), y, ys, u, us,
                                    v, vs, w, h);
        break;
    case Format::Format_NV21:
        result = libyuv::NV21ToI420(mapped.bits(0), mapped.stride(0), mapped.bits(1), mapped.stride(1), y, ys, u, us,
                                    v, vs, w, h);
        break;
    case Format::Format_Y8:
        // Grey pictures carry no colour planes; libyuv fills U and V with the neutral value 128.
        result = libyuv::I400ToI420(mapped.bits(0), mapped.stride(0), y, ys, u, us, v, vs, w, h);
        break;
    case Format::Format_Jpeg:
        // Compressed data has no rows, so the decoder gets the byte count instead of a stride.
        // Source and target sizes are both w by h, so nothing is scaled.
        result = libyuv::MJPGToI420(mapped.bits(0), size_t(mapped.bytes(0)), y, ys, u, us, v, vs, w, h, w, h);
        break;
    default:
        if (const auto packed = packedConversion(format))
            result = packed(mapped.bits(0), mapped.stride(0), y, ys, u, us, v, vs, w, h);
        else if (const auto packedYuv = packedYuvConversion(format))
            result = packedYuv(mapped.bits(0), mapped.stride(0), y, ys, u, us, v, vs, w, h);
        break;
    }
    if (result != 0)
        return std::nullopt;
    return target;
}

} // namespace quedra
