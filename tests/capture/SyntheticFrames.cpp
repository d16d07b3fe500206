/*
 * Makes the pictures and sound that tests feed to the capture code, computed from the arguments
 * with no state kept between calls. Flat frames and patches are painted in I420, where exact
 * sample values can be set, and converted to NV12 when that is asked for. The scene is drawn in
 * RGB with QPainter and converted straight to the wanted format.
 */
#include "SyntheticFrames.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <libyuv.h>

#include <cmath>
#include <numbers>

namespace quedra::test {

// NV12 keeps U and V interleaved in one plane, so three planes go in and two come out.
VideoFrame toNv12(const VideoFrame &i420)
{
    VideoFrame nv12 = VideoFrame::allocate(PixelFormat::nv12, i420.size());
    libyuv::I420ToNV12(i420.data(0), i420.stride(0), i420.data(1), i420.stride(1), i420.data(2), i420.stride(2),
                       nv12.data(0), nv12.stride(0), nv12.data(1), nv12.stride(1), i420.width(), i420.height());
    return nv12;
}

// The rectangle is in luma pixels and must lie inside the frame, as nothing clips it here. Even
// coordinates and sizes keep the half-size chroma patch aligned with the luma.
VideoFrame frameWithPatch(PixelFormat format, QSize size, Yuv background, QRect rect, Yuv colour)
{
    VideoFrame frame = VideoFrame::allocate(PixelFormat::i420, size);
    libyuv::I420Rect(frame.data(0), frame.stride(0), frame.data(1), frame.stride(1), frame.data(2), frame.stride(2),
                     0, 0, size.width(), size.height(), background.y, background.u, background.v);
    if (!rect.isEmpty()) {
        libyuv::I420Rect(frame.data(0), frame.stride(0), frame.data(1), frame.stride(1), frame.data(2),
                         frame.stride(2), rect.x(), rect.y(), rect.width(), rect.height(), colour.y, colour.u,
                         colour.v);
    }
    return format == PixelFormat::nv12 ? toNv12(frame) : frame;
}

VideoFrame solidFrame(PixelFormat format, QSize size, Yuv colour)
{
    // The empty rectangle skips the patch, so the second colour is not used.
    return frameWithPatch(format, size, colour, QRect(), colour);
}

VideoFrame sceneFrame(PixelFormat format, QSize size, int index, const QString &label)
{
    QImage image(size, QImage::Format_ARGB32);
    {
        // The painter's own scope ends it before the pixels are read for conversion.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient sky(0, 0, size.width(), size.height());
        sky.setColorAt(0, QColor(40, 90, 160));
        sky.setColorAt(1, QColor(200, 150, 80));
        // Covers the whole image, whose memory starts uninitialised.
        painter.fillRect(image.rect(), sky);
        for (int disc = 0; disc < 6; ++disc) {
            const double phase = (index + disc * 11) / 30.0;
            // Centres stay between 10 % and 90 % of each side, and the radius is a tenth of the
            // height, so no disc is cut off at the top or bottom.
            const QPointF centre(size.width() * (0.5 + 0.4 * std::sin(phase + disc)),
                                 size.height() * (0.5 + 0.4 * std::cos(phase * 1.3 + disc)));
            // The hue wraps at 360: disc 5 at index 30 gives 300 + 90 = 390, so 30.
            painter.setBrush(QColor::fromHsv((disc * 60 + index * 3) % 360, 200, 230));
            painter.setPen(Qt::NoPen);
            painter.drawEllipse(centre, size.height() / 10.0, size.height() / 10.0);
        }
        QFont font;
        font.setPixelSize(size.height() / 8);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("%1 %2").arg(label).arg(index));
    }
    VideoFrame frame = VideoFrame::allocate(format, size);
    if (format == PixelFormat::nv12) {
        libyuv::ARGBToNV12(image.constBits(), image.bytesPerLine(), frame.data(0), frame.stride(0), frame.data(1),
                           frame.stride(1), size.width(), size.height());
    } else {
        libyuv::ARGBToI420(image.constBits(), image.bytesPerLine(), frame.data(0), frame.stride(0), frame.data(1),
                           frame.stride(1), frame.data(2), frame.stride(2), size.width(), size.height());
    }
    return frame;
}

// A 440 Hz tone in one channel of 16-bit samples. Passing the number of samples already made as
// firstSample continues the wave without a jump: at 48000 Hz, 480 starts at 0.01 seconds.
QByteArray toneSamples(int sampleRate, int frames, qint64 firstSample)
{
    QByteArray bytes(frames * int(sizeof(qint16)), Qt::Uninitialized);
    auto *samples = reinterpret_cast<qint16 *>(bytes.data());
    for (int i = 0; i < frames; ++i) {
        const double t = double(firstSample + i) / sampleRate;
        samples[i] = qint16(8000 * std::sin(2 * std::numbers::pi * 440 * t));
    }
    return bytes;
}

} // namespace quedra::test
