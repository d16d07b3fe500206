#pragma once

#include "MediaProbe.h"

#include "capture/MediaTime.h"
#include "capture/VideoFrame.h"

#include <QByteArray>
#include <QRect>
#include <QString>

// Camera pictures and microphone sound made up for tests.
namespace quedra::test {

// A frame of one colour; NV12 frames are made as I420 and converted.
VideoFrame solidFrame(PixelFormat format, QSize size, Yuv colour);
// An I420 frame with `rect` (even coordinates) painted in `colour` on `background`; converted to `format`.
VideoFrame frameWithPatch(PixelFormat format, QSize size, Yuv background, QRect rect, Yuv colour);
// Frame `index` of a moving scene drawn with QPainter: gradient, moving discs, the label and the index.
VideoFrame sceneFrame(PixelFormat format, QSize size, int index, const QString &label);
VideoFrame toNv12(const VideoFrame &i420);

// A 440 Hz tone, mono 16-bit, `frames` samples long, continuing from sample `firstSample`.
QByteArray toneSamples(int sampleRate, int frames, qint64 firstSample);

// Frame `index` of a 30-per-second clock starting at `start`.
inline MediaTime frameTime(MediaTime start, int index)
{
    return start + MediaTime{index, 30};
}

} // namespace quedra::test
