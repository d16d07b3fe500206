#pragma once

#include "capture/MediaTime.h"
#include "capture/VideoFrame.h"

#include <QSize>

namespace quedra {

// The moving test picture of a synthetic camera: colour bars that scroll over a grey ramp, and a clock that
// shows the frame's presentation time (minutes, seconds, frame) as seven-segment digits. Like a real sensor in
// a phone held upright, a landscape picture holds the scene turned a quarter counter-clockwise, so the clock
// reads upright once the recording turns the picture to portrait.
// The bars are laid out once; a frame is a copy of a moving window plus a few filled rectangles.
class SyntheticPicture {
public:
    enum class Palette { back, front };

    SyntheticPicture(QSize size, Palette palette);

    QSize size() const { return m_size; }
    // Draws the picture of `frameNumber`, stamped `time`, into `target` (NV12 of size()).
    void render(qint64 frameNumber, MediaTime time, const VideoFrame &target) const;

    // Sideways movement per frame, in pixels.
    static constexpr int scrollStep = 8;

private:
    void drawClock(MediaTime time, const VideoFrame &target) const;
    void drawDigit(int digit, int x, int y, const VideoFrame &target) const;
    // Fills a rectangle given in upright (portrait) coordinates.
    void fill(const VideoFrame &target, int x, int y, int width, int height, uint8_t luma) const;

    QSize m_size;
    bool m_turned = false;   // landscape buffer, upright scene turned counter-clockwise
    QSize m_upright;         // the picture as seen upright
    VideoFrame m_strip; // NV12, twice as wide as the picture, so any window of picture width can be copied
    int m_digitHeight = 0;
};

} // namespace quedra
