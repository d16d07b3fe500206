#pragma once

#include "capture/CaptureTypes.h"
#include "capture/VideoFrame.h"

#include <QFont>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace quedra {

class TimestampCache;

// The text box as it is blended into frames: drawn once in ARGB, kept in the frames' planes with its opacity.
struct OverlayImage {
    QImage image;                // as drawn, ARGB32 premultiplied; may be a transparent pixel wider or
                                 // taller than the box so that the planes have even sizes
    QPoint position;             // top-left corner in the frame (origin top-left)
    QSize boxSize;               // the rounded box inside `image`
    VideoFrame planes;           // `image` in I420, limited range
    std::vector<uint8_t> alpha;  // `image`'s opacity, one byte per pixel, rows of image.width()
    QRect rect() const { return {position, image.size()}; }
};

// Draws the dark rounded box with the overlay lines in its top-left corner and keeps the last one, so that a
// box is drawn again only when its text or the frame size changes.
class OverlayRenderer {
public:
    // The box for `lines` on a frame of `canvas` size, or nothing when there are no lines or nothing could
    // be drawn. The same lines on the same canvas give back the same image object.
    std::shared_ptr<const OverlayImage> overlayImage(const QStringList &lines, QSize canvas);

    // The font of the box for a frame `canvasWidth` wide: semibold, digits of one width.
    static QFont font(int canvasWidth);

private:
    std::optional<QString> m_cachedKey;
    QSize m_cachedCanvas;
    std::shared_ptr<const OverlayImage> m_cachedImage;
};

// The lines printed on a frame for `configuration`: the date and time when the timestamp is on, the
// coordinates (or "Ubicación no disponible" without a fix) when the coordinates are on, followed by
// "(simulada)" when they were replayed.
QStringList overlayLines(const OverlayConfiguration &configuration, TimestampCache &timestamps,
                         const QDateTime &now = QDateTime::currentDateTime());

} // namespace quedra
