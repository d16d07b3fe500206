/*
 * Composes one I420 picture from up to three layers, painted so that later ones cover earlier
 * ones: the back picture over the whole frame, the framed front inset, then the text box. libyuv
 * does the pixel work through small helpers that write into the pool's frame or cropped views of
 * it. Scratch planes, border colour and border alpha live in members and are rebuilt only when a
 * size or format changes, so a steady stream of pictures reuses them.
 */
#include "capture/FrameCompositor.h"

#include <libyuv.h>

#include <algorithm>
#include <cmath>

namespace quedra {
namespace {

constexpr double insetWidthFactor = 0.3;
constexpr double marginFactor = 0.03;
constexpr int borderWidth = 4;
// White at 90 % opacity, in limited-range YUV.
constexpr uint8_t borderLuma = 235;
constexpr uint8_t neutralChroma = 128;
// Alpha runs from 0 to 255, so 230 / 255 gives about 0.90.
constexpr uint8_t borderOpacity = 230;
constexpr uint8_t blackLuma = 16;

int rounded(double value)
{
    return static_cast<int>(std::lround(value));
}

// Clears the lowest bit: 1079 becomes 1078. NV12 and I420 hold one chroma sample per 2 x 2 pixels,
// so a cut at an odd position would shift colour against brightness.
int evenFloor(int value)
{
    return value & ~1;
}

// A square picture counts as portrait and is left unturned.
bool isLandscape(const VideoFrame &frame)
{
    return frame.width() > frame.height();
}

QSize orientedSize(const VideoFrame &frame)
{
    return isLandscape(frame) ? frame.size().transposed() : frame.size();
}

// Converts `source` (NV12 or I420) into the I420 frame `target`, turned by `mode`.
void rotateInto(const VideoFrame &source, const VideoFrame &target, libyuv::RotationMode mode)
{
    // The width and height passed are the source's, before the turn; for a quarter turn the target
    // must already have them swapped. With kRotate0 this is a plain conversion or copy.
    if (source.format() == PixelFormat::nv12) {
        libyuv::NV12ToI420Rotate(source.data(0), source.stride(0), source.data(1), source.stride(1), target.data(0),
                                 target.stride(0), target.data(1), target.stride(1), target.data(2),
                                 target.stride(2), source.width(), source.height(), mode);
    } else {
        libyuv::I420Rotate(source.data(0), source.stride(0), source.data(1), source.stride(1), source.data(2),
                           source.stride(2), target.data(0), target.stride(0), target.data(1), target.stride(1),
                           target.data(2), target.stride(2), source.width(), source.height(), mode);
    }
}

// Scales `source` into `target` of the same pixel format.
void scaleInto(const VideoFrame &source, const VideoFrame &target)
{
    if (source.format() == PixelFormat::nv12) {
        libyuv::NV12Scale(source.data(0), source.stride(0), source.data(1), source.stride(1), source.width(),
                          source.height(), target.data(0), target.stride(0), target.data(1), target.stride(1),
                          target.width(), target.height(), libyuv::kFilterBilinear);
    } else {
        libyuv::I420Scale(source.data(0), source.stride(0), source.data(1), source.stride(1), source.data(2),
                          source.stride(2), source.width(), source.height(), target.data(0), target.stride(0),
                          target.data(1), target.stride(1), target.data(2), target.stride(2), target.width(),
                          target.height(), libyuv::kFilterBilinear);
    }
}

// Lays `foreground` over the I420 frame `target` (same size) with per-pixel `alpha`.
void blendInto(const VideoFrame &foreground, const uint8_t *alpha, int alphaStride, const VideoFrame &target)
{
    // The target is both background and output, so the blend happens in place. Alpha holds one
    // byte per luma pixel; its stride may exceed the blended width.
    libyuv::I420Blend(foreground.data(0), foreground.stride(0), foreground.data(1), foreground.stride(1),
                      foreground.data(2), foreground.stride(2), target.data(0), target.stride(0), target.data(1),
                      target.stride(1), target.data(2), target.stride(2), alpha, alphaStride, target.data(0),
                      target.stride(0), target.data(1), target.stride(1), target.data(2), target.stride(2),
                      target.width(), target.height());
}

void fillBlack(const VideoFrame &target)
{
    libyuv::I420Rect(target.data(0), target.stride(0), target.data(1), target.stride(1), target.data(2),
                     target.stride(2), 0, 0, target.width(), target.height(), blackLuma, neutralChroma,
                     neutralChroma);
}

} // namespace

FrameCompositor::FrameCompositor(QSize outputSize) : m_outputSize(outputSize) {}

std::optional<VideoFrame> FrameCompositor::compose(const VideoFrame &back, const std::optional<VideoFrame> &front,
                                                   const QStringList &lines, PixelBufferPool &pool)
{
    std::optional<VideoFrame> output = pool.acquire();
    // The drawing below relies on I420 planes of exactly m_outputSize, so a frame of another kind
    // is turned down like an empty pool.
    if (!output || output->format() != PixelFormat::i420 || output->size() != m_outputSize)
        return std::nullopt;

    // The back covers the whole frame, so drawn any later it would hide the inset and the text.
    drawBack(back, *output);
    if (front && !front->isNull())
        drawInset(*front, *output);

    if (const auto box = m_overlay.overlayImage(lines, m_outputSize)) {
        const QRect area = box->rect() & QRect(QPoint(0, 0), m_outputSize);
        if (!area.isEmpty()) {
            // Offset of the visible part inside the box: a box at x = -4 gives 4, so 4 alpha bytes
            // are skipped in each row. Planes and alpha must be shifted alike.
            const QPoint inBox = area.topLeft() - box->position;
            blendInto(box->planes.cropped(QRect(inBox, area.size())),
                      box->alpha.data() + std::size_t(inBox.y()) * box->image.width() + inBox.x(),
                      box->image.width(), output->cropped(area));
        }
    }
    return output;
}

// Fills the frame with the back picture, turned upright and scaled to cover it, cut centred.
void FrameCompositor::drawBack(const VideoFrame &back, const VideoFrame &output)
{
    const QSize oriented = back.isNull() ? QSize() : orientedSize(back);
    if (oriented.isEmpty()) {
        fillBlack(output);
        return;
    }
    // The larger ratio covers the frame; the smaller one would leave bars.
    const double scale = std::max(double(m_outputSize.width()) / oriented.width(),
                                  double(m_outputSize.height()) / oriented.height());
    // The visible part, in upright source pixels. A 1920 x 1440 picture for a 1080 x 1920 frame
    // stands 1440 x 1920, has ratios 0.75 and 1, and is cut to 1080 x 1920 at (180, 0).
    const QSize crop(evenFloor(std::min(oriented.width(), rounded(m_outputSize.width() / scale))),
                     evenFloor(std::min(oriented.height(), rounded(m_outputSize.height() / scale))));
    const QPoint origin(evenFloor((oriented.width() - crop.width()) / 2),
                        evenFloor((oriented.height() - crop.height()) / 2));

    // A quarter turn clockwise puts the source's column x at row x and its row y at column (height - 1 - y).
    const bool turn = isLandscape(back);
    // Maps the upright cut back to the unturned source, where upright columns are rows counted
    // from the bottom. In the same example y is 1440 - 180 - 1080 = 180, and the rectangle is 1920
    // x 1080.
    const QRect sourceRect = turn ? QRect(origin.y(), back.height() - origin.x() - crop.width(), crop.height(),
                                          crop.width())
                                  : QRect(origin, crop);
    const VideoFrame source = back.cropped(sourceRect);
    const auto mode = turn ? libyuv::kRotate90 : libyuv::kRotate0;
    if (crop == m_outputSize) {
        rotateInto(source, output, mode);
        return;
    }
    const VideoFrame &upright = scratch(m_backScratch, PixelFormat::i420, crop);
    // The turn also converts to I420, which scaleInto needs here because both its frames must
    // share a format.
    rotateInto(source, upright, mode);
    scaleInto(upright, output);
}

// Scales the front picture to 30 % of the frame width and places it, framed, in the top-right corner.
void FrameCompositor::drawInset(const VideoFrame &front, const VideoFrame &output)
{
    const QSize oriented = orientedSize(front);
    if (oriented.isEmpty())
        return;
    const int width = rounded(m_outputSize.width() * insetWidthFactor);
    const int margin = rounded(m_outputSize.width() * marginFactor);
    const double scale = double(width) / oriented.width();
    const int height = std::min(rounded(oriented.height() * scale), m_outputSize.height() - margin);
    // A 1080 x 1920 frame gives width 324 and margin 32; a 9:16 front picture is then 576 high and
    // sits at (724, 32).
    const QRect inset(m_outputSize.width() - margin - width, margin, width, height);

    drawInsetBorder(inset, output);
    const VideoFrame target = output.cropped(inset);
    if (isLandscape(front)) {
        // Scaling before turning moves the fewest pixels.
        const VideoFrame &scaled = scratch(m_frontScratch, front.format(), inset.size().transposed());
        scaleInto(front, scaled);
        rotateInto(scaled, target, libyuv::kRotate90);
    } else if (front.format() == PixelFormat::i420) {
        scaleInto(front, target);
    } else {
        // Scaling first, in NV12, leaves fewer pixels for the conversion to I420.
        const VideoFrame &scaled = scratch(m_frontScratch, front.format(), inset.size());
        scaleInto(front, scaled);
        rotateInto(scaled, target, libyuv::kRotate0);
    }
}

// Blends the light frame around the inset: four strips of white at 90 % over the back picture.
void FrameCompositor::drawInsetBorder(const QRect &inset, const VideoFrame &output)
{
    const QRect outer =
        inset.adjusted(-borderWidth, -borderWidth, borderWidth, borderWidth) & QRect(QPoint(0, 0), m_outputSize);
    // Colour and alpha are rebuilt together, because the blend below uses outer.width() as the
    // alpha's row step.
    if (m_borderColour.isNull() || m_borderColour.size() != outer.size()) {
        m_borderColour = VideoFrame::allocate(PixelFormat::i420, outer.size());
        libyuv::I420Rect(m_borderColour.data(0), m_borderColour.stride(0), m_borderColour.data(1),
                         m_borderColour.stride(1), m_borderColour.data(2), m_borderColour.stride(2), 0, 0,
                         outer.width(), outer.height(), borderLuma, neutralChroma, neutralChroma);
        m_borderAlpha.assign(std::size_t(outer.width()) * outer.height(), borderOpacity);
    }
    // QRect's bottom() and right() are the last row and column inside, hence the + 1. For an inset
    // of 324 x 576 the top and bottom strips are 332 x 4 and take the corners, the side strips 4 x
    // 576. Without overlap, no corner is blended twice and turns out more opaque.
    const QRect strips[] = {
        QRect(outer.left(), outer.top(), outer.width(), inset.top() - outer.top()),
        QRect(outer.left(), inset.bottom() + 1, outer.width(), outer.bottom() - inset.bottom()),
        QRect(outer.left(), inset.top(), inset.left() - outer.left(), inset.height()),
        QRect(inset.right() + 1, inset.top(), outer.right() - inset.right(), inset.height()),
    };
    for (const QRect &strip : strips) {
        if (strip.isEmpty())
            continue;
        // Colour and alpha are uniform, so each strip takes them from the top-left corner,
        // wherever it lies.
        blendInto(m_borderColour.cropped(QRect(QPoint(0, 0), strip.size())), m_borderAlpha.data(), outer.width(),
                  output.cropped(strip));
    }
}

const VideoFrame &FrameCompositor::scratch(VideoFrame &frame, PixelFormat format, QSize size)
{
    // A reused frame still holds its last picture, so callers must overwrite it whole.
    if (frame.isNull() || frame.format() != format || frame.size() != size)
        frame = VideoFrame::allocate(format, size);
    return frame;
}

} // namespace quedra
