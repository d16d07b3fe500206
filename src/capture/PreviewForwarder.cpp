/*
 * Copies a camera's frame into a new Qt video frame and gives it to the sink registered for that
 * camera's position. The enabled flag is read before anything else, so a disabled preview costs
 * neither the lock nor the copy. Rotation and mirroring are only noted on the Qt frame, and the
 * pixels are copied unturned.
 */
#include "capture/PreviewForwarder.h"

#include <libyuv.h>

namespace quedra {
namespace {

int slot(CameraPosition position)
{
    return position == CameraPosition::back ? 0 : 1;
}

} // namespace

void PreviewForwarder::setSink(CameraPosition position, QVideoSink *sink)
{
    std::lock_guard lock(m_mutex);
    m_sinks[slot(position)] = sink;
}

void PreviewForwarder::forward(CameraPosition position, const VideoFrame &frame, MediaTime time)
{
    if (!m_enabled)
        return;
    // Held until the sink has the picture, so setSink waits for a delivery under way before it
    // swaps the pointer. The QPointer reads as null once its sink is destroyed.
    std::lock_guard lock(m_mutex);
    QVideoSink *sink = m_sinks[slot(position)];
    if (!sink)
        return;
    const QVideoFrame picture = previewFrame(position, frame, time);
    if (picture.isValid())
        sink->setVideoFrame(picture);
}

QVideoFrame PreviewForwarder::previewFrame(CameraPosition position, const VideoFrame &frame, MediaTime time)
{
    if (frame.isNull())
        return {};
    const bool nv12 = frame.format() == PixelFormat::nv12;
    QVideoFrameFormat format(frame.size(), nv12 ? QVideoFrameFormat::Format_NV12 : QVideoFrameFormat::Format_YUV420P);
    format.setColorSpace(QVideoFrameFormat::ColorSpace_BT601);
    format.setMirrored(position == CameraPosition::front);
    QVideoFrame picture(format);
    if (!picture.map(QVideoFrame::WriteOnly))
        return {};
    const int w = frame.width();
    const int h = frame.height();
    // Copied row by row because the two frames may pad their rows differently. For NV12 the second
    // plane interleaves both chroma channels, so its rows are w bytes wide. In I420 each chroma
    // plane has rows of w / 2.
    libyuv::CopyPlane(frame.data(0), frame.stride(0), picture.bits(0), picture.bytesPerLine(0), w, h);
    if (nv12) {
        libyuv::CopyPlane(frame.data(1), frame.stride(1), picture.bits(1), picture.bytesPerLine(1), w, h / 2);
    } else {
        libyuv::CopyPlane(frame.data(1), frame.stride(1), picture.bits(1), picture.bytesPerLine(1), w / 2, h / 2);
        libyuv::CopyPlane(frame.data(2), frame.stride(2), picture.bits(2), picture.bytesPerLine(2), w / 2, h / 2);
    }
    picture.unmap();
    if (w > h)
        picture.setRotationAngle(QVideoFrame::Rotation90);
    picture.setStartTime(time.rescaled(AVRational{1, 1'000'000}));
    return picture;
}

} // namespace quedra
