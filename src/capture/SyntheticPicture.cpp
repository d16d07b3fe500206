/*
 * Draws the test picture in two stages. The constructor paints a strip two pictures wide once;
 * render then copies a window out of it, shifted a little further each frame, and draws the clock
 * on top. drawClock and drawDigit work in upright coordinates, and fill alone converts them to the
 * buffer's orientation. Positions and sizes are kept even throughout, because one chroma pair
 * covers a block of 2 x 2 pixels.
 */
#include "capture/SyntheticPicture.h"

#include <libyuv.h>

#include <array>
#include <cmath>

namespace quedra {
namespace {

struct Rgb {
    int r, g, b;
};
struct Yuv {
    uint8_t y, u, v;
};

// BT.601, limited range: what cameras deliver and the compositor expects.
Yuv toYuv(Rgb c)
{
    // Grey 191 gives 16 + 219 * 191 / 255, rounded to 180, with both chroma values at 128.
    const auto clamp = [](double value) { return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L)); };
    return {clamp(16 + (65.481 * c.r + 128.553 * c.g + 24.966 * c.b) / 255.0),
            clamp(128 + (-37.797 * c.r - 74.203 * c.g + 112.0 * c.b) / 255.0),
            clamp(128 + (112.0 * c.r - 93.786 * c.g - 18.214 * c.b) / 255.0)};
}

// 75 % colour bars for the back camera; warmer, lighter ones for the front, so the inset is told apart.
constexpr std::array<Rgb, 8> backBars{{{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                                       {191, 0, 191}, {191, 0, 0}, {0, 0, 191}, {32, 32, 32}}};
constexpr std::array<Rgb, 8> frontBars{{{255, 160, 64}, {255, 220, 180}, {64, 160, 255}, {255, 96, 128},
                                        {160, 255, 160}, {255, 255, 255}, {200, 120, 40}, {90, 60, 150}}};

// Black and white in limited range; with neutral chroma the clock stays colourless over any bar.
constexpr uint8_t clockBackground = 16;
constexpr uint8_t clockSegment = 235;
constexpr uint8_t neutralChroma = 128;

// Segments a..g of each digit, as bits 0..6.
constexpr std::array<uint8_t, 10> segmentsOfDigit{0x3f, 0x06, 0x5b, 0x4f, 0x66, 0x6d, 0x7d, 0x07, 0x7f, 0x6f};

// Rounds down to an even number: 189 becomes 188.
int even(int value)
{
    return value & ~1;
}

} // namespace

// Only a picture wider than high counts as turned; a square one does not. For 1920 x 1080 the
// upright size is 1080 x 1920, the strip is 3840 x 1080 and the digits are 120 high.
SyntheticPicture::SyntheticPicture(QSize size, Palette palette)
    : m_size(size),
      m_turned(size.width() > size.height()),
      m_upright(m_turned ? size.transposed() : size),
      m_strip(VideoFrame::allocate(PixelFormat::nv12, QSize(size.width() * 2, size.height()))),
      m_digitHeight(even(std::max(16, m_upright.width() / 9)))
{
    // Laid out once per camera format: bars over the upper two thirds, a grey ramp below.
    const auto &bars = palette == Palette::back ? backBars : frontBars;
    const int width = m_strip.width();
    const int height = m_strip.height();
    // At width 1920 each bar is 240 wide, so eight bars fill exactly one picture and the strip's
    // second half repeats the first. That is what lets the scroll wrap without a visible seam.
    const int barWidth = std::max(2, even(size.width() / 8));
    const int rampTop = even(height * 2 / 3);
    for (int y = 0; y < height; y += 2) {
        uint8_t *luma0 = m_strip.data(0) + y * m_strip.stride(0);
        uint8_t *luma1 = luma0 + m_strip.stride(0);
        uint8_t *chroma = m_strip.data(1) + (y / 2) * m_strip.stride(1);
        for (int x = 0; x < width; x += 2) {
            Yuv colour;
            if (y < rampTop) {
                colour = toYuv(bars[(x / barWidth) % bars.size()]);
            } else {
                // The ramp restarts at each picture width. At width 1920, x = 0 gives 16, x = 960
                // gives 125 and the last column 234.
                const int level = 16 + (x % size.width()) * 219 / size.width();
                colour = {static_cast<uint8_t>(level), neutralChroma, neutralChroma};
            }
            // One colour fills a block of 2 x 2 luma pixels and its single U, V pair, which is why
            // both loops step by two.
            luma0[x] = luma0[x + 1] = luma1[x] = luma1[x + 1] = colour.y;
            chroma[x] = colour.u;
            chroma[x + 1] = colour.v;
        }
    }
}

void SyntheticPicture::render(qint64 frameNumber, MediaTime time, const VideoFrame &target) const
{
    // The offset stays below the picture width, so the window never runs past the strip. At width
    // 1920, frame 300 gives 2400 % 1920 = 480. It must be even: in the interleaved chroma plane an
    // odd shift would swap U and V.
    const int offset = even(static_cast<int>((frameNumber * scrollStep) % m_size.width()));
    libyuv::CopyPlane(m_strip.data(0) + offset, m_strip.stride(0), target.data(0), target.stride(0),
                      m_size.width(), m_size.height());
    libyuv::CopyPlane(m_strip.data(1) + offset, m_strip.stride(1), target.data(1), target.stride(1),
                      m_size.width(), m_size.height() / 2);
    drawClock(time, target);
}

void SyntheticPicture::drawClock(MediaTime time, const VideoFrame &target) const
{
    // At 65.5 s there are 1965 frames: minute 1, second 5, frame 15, shown as 01 05 15. Minutes
    // wrap to 00 after 99.
    const qint64 frames = time.rescaled(AVRational{1, 30});
    const qint64 minutes = (frames / (30 * 60)) % 100;
    const qint64 seconds = (frames / 30) % 60;
    const qint64 frameInSecond = frames % 30;
    const std::array<int, 6> digits{int(minutes / 10), int(minutes % 10), int(seconds / 10),
                                    int(seconds % 10),  int(frameInSecond / 10), int(frameInSecond % 10)};

    // For h = 120 the digits are 72 wide, the gaps 30 and 60 and the padding 30, so the box
    // measures 702 x 180 and starts at (188, 1152) in a 1080 x 1920 picture.
    const int h = m_digitHeight;
    const int digitWidth = even(h * 6 / 10);
    const int gap = even(h / 4);
    const int groupGap = even(h / 2);
    const int padding = even(h / 4);
    const int clockWidth = 6 * digitWidth + 3 * gap + 2 * groupGap + 2 * padding;
    const int clockHeight = h + 2 * padding;
    const int left = even((m_upright.width() - clockWidth) / 2);
    const int top = even(m_upright.height() * 3 / 5);
    fill(target, left, top, clockWidth, clockHeight, clockBackground);

    int x = left + padding;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        drawDigit(digits[i], x, top + padding, target);
        // The wider gap follows each second digit, separating minutes, seconds and frames.
        x += digitWidth + (i % 2 == 1 ? groupGap : gap);
    }
}

void SyntheticPicture::drawDigit(int digit, int x, int y, const VideoFrame &target) const
{
    const int h = m_digitHeight;
    const int w = even(h * 6 / 10);
    const int t = std::max(2, even(h / 8));
    const int half = even(h / 2);
    const uint8_t segments = segmentsOfDigit[digit];
    struct Segment {
        int x, y, width, height;
    };
    // The order must match the bit numbers in segmentsOfDigit, since the index is the bit tested
    // below. Segments overlap at the corners, which does no harm as they share one brightness.
    const std::array<Segment, 7> geometry{{
        {x, y, w, t},                      // a: top
        {x + w - t, y, t, half},           // b: upper right
        {x + w - t, y + half, t, h - half}, // c: lower right
        {x, y + h - t, w, t},              // d: bottom
        {x, y + half, t, h - half},        // e: lower left
        {x, y, t, half},                   // f: upper left
        {x, y + half - t / 2, w, t},       // g: middle
    }};
    for (std::size_t i = 0; i < geometry.size(); ++i)
        if (segments & (1 << i))
            fill(target, geometry[i].x, geometry[i].y, geometry[i].width, geometry[i].height, clockSegment);
}

// Clips at the right and bottom edges only, so x and y must not be negative.
void SyntheticPicture::fill(const VideoFrame &target, int x, int y, int width, int height, uint8_t luma) const
{
    x = even(x);
    y = even(y);
    width = even(std::min(width, m_upright.width() - x));
    height = even(std::min(height, m_upright.height() - y));
    if (width <= 0 || height <= 0)
        return;
    if (m_turned) {
        // Turned back a quarter clockwise by the recording: upright (x, y) lies at (y, H - x) in the buffer.
        const int bufferX = y;
        // The rectangle's right edge becomes its top edge in the buffer, hence the width is
        // subtracted too. The clock box at (188, 1152), 702 x 180, lands at (1152, 190), 180 x
        // 702.
        const int bufferY = m_size.height() - x - width;
        x = bufferX;
        y = bufferY;
        std::swap(width, height);
    }
    libyuv::SetPlane(target.data(0) + y * target.stride(0) + x, target.stride(0), width, height, luma);
    // An NV12 chroma row has as many bytes as a luma row, so x and width carry over unhalved; only
    // the rows are halved.
    libyuv::SetPlane(target.data(1) + (y / 2) * target.stride(1) + x, target.stride(1), width, height / 2,
                     neutralChroma);
}

} // namespace quedra
