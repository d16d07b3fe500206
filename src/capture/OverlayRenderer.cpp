/*
 * Turns the overlay settings into text lines, and those lines into a picture that can be blended
 * into video frames. overlayLines picks the texts; overlayImage measures them, draws box, blurred
 * shadow and white text in that order, then derives the I420 planes and the opacity bytes from the
 * finished drawing. The last result stays in members that no lock guards, so calls on one renderer
 * must not overlap. An empty list of lines means no box at all.
 */
#include "capture/OverlayRenderer.h"

#include "capture/TimestampCache.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <libyuv.h>

#include <algorithm>
#include <cmath>

namespace quedra {
namespace {

// Font size and margin are fractions of the frame width, padding and corner radius of the font
// size, so the box scales with the frame. A 1080 wide frame gives 36.72, so a 37 pixel font, 17
// pixels of padding and a 32 pixel margin.
constexpr double fontSizeFactor = 0.034;
constexpr double paddingFactor = 0.45;
constexpr double cornerRadiusFactor = 0.3;
constexpr double marginFactor = 0.03;
constexpr int boxOpacity = 128;      // black at 50 %
constexpr int shadowBlurRadius = 2;  // pixels around the centre: a 5 x 5 box blur
constexpr int shadowOffsetY = 1;     // the shadow falls one pixel below the text

int rounded(double value)
{
    return static_cast<int>(std::lround(value));
}

int roundedUp(double value)
{
    return static_cast<int>(std::ceil(value));
}

// Adds one to an odd value, so 335 becomes 336 and 336 stays. I420 stores one chroma sample per 2
// x 2 pixels, hence the even sizes.
int evenCeiling(int value)
{
    return value + (value & 1);
}

// Compares the advances of 1 to 9 with that of 0 exactly, without tolerance. The font must already
// have its final size and weight, since both change the advances.
bool hasEvenDigits(const QFont &font)
{
    const QFontMetricsF metrics(font);
    const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
    for (char digit = '1'; digit <= '9'; ++digit) {
        if (metrics.horizontalAdvance(QLatin1Char(digit)) != zero)
            return false;
    }
    return true;
}

void drawLines(QPainter &painter, const QStringList &lines, const QFontMetricsF &metrics, int padding,
               int lineStep, int offsetY)
{
    // drawText takes the baseline, not the top of the line, so the ascent is added. With padding
    // 17 and a step of 44, the second line's top is at 61 and its baseline one ascent lower.
    for (int i = 0; i < lines.size(); ++i)
        painter.drawText(QPointF(padding, padding + i * lineStep + metrics.ascent() + offsetY), lines.at(i));
}

// The lines in black, blurred, to lay under the white text.
QImage shadowImage(QSize size, const QStringList &lines, const QFont &font, int padding, int lineStep)
{
    QImage sharp(size, QImage::Format_ARGB32_Premultiplied);
    sharp.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the blur reads the pixels.
        QPainter painter(&sharp);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(font);
        painter.setPen(Qt::black);
        drawLines(painter, lines, QFontMetricsF(font), padding, lineStep, shadowOffsetY);
    }
    QImage blurred(size, QImage::Format_ARGB32_Premultiplied);
    // Working table for the blur: four running sums per pixel, one for each channel, and one row
    // more than the image has.
    std::vector<int32_t> cumulativeSums(std::size_t(size.width()) * 4 * (size.height() + 1));
    libyuv::ARGBBlur(sharp.constBits(), sharp.bytesPerLine(), blurred.bits(), blurred.bytesPerLine(),
                     cumulativeSums.data(), size.width() * 4, size.width(), size.height(), shadowBlurRadius);
    return blurred;
}

} // namespace

QFont OverlayRenderer::font(int canvasWidth)
{
    // Qt 6.4 cannot ask a font for tabular figures, so take the first candidate whose digits share one width
    // (a running clock must not make the box jitter).
    const QList<QFont> candidates = {QFontDatabase::systemFont(QFontDatabase::GeneralFont),
                                     QFont(QStringLiteral("DejaVu Sans")),
                                     QFontDatabase::systemFont(QFontDatabase::FixedFont)};
    QFont chosen;
    // When no candidate passes, the loop ends with the last one, the system's fixed-width font,
    // already sized and weighted.
    for (const QFont &candidate : candidates) {
        chosen = candidate;
        chosen.setPixelSize(rounded(canvasWidth * fontSizeFactor));
        chosen.setWeight(QFont::DemiBold);
        chosen.setStyleStrategy(QFont::PreferAntialias);
        if (hasEvenDigits(chosen))
            break;
    }
    return chosen;
}

std::shared_ptr<const OverlayImage> OverlayRenderer::overlayImage(const QStringList &lines, QSize canvas)
{
    if (lines.isEmpty())
        return nullptr;
    const QString key = lines.join(QLatin1Char('\n'));
    // The key is unset until a first box is complete, so the first call cannot match.
    if (m_cachedKey == key && m_cachedCanvas == canvas)
        return m_cachedImage;

    const QFont textFont = font(canvas.width());
    const QFontMetricsF metrics(textFont);
    const int fontSize = textFont.pixelSize();
    const int lineStep = roundedUp(metrics.lineSpacing());
    const int padding = rounded(fontSize * paddingFactor);
    int widestLine = 0;
    // Each width is rounded up so that the box never comes out narrower than its text.
    for (const QString &line : lines)
        widestLine = std::max(widestLine, roundedUp(metrics.horizontalAdvance(line)));
    const QSize boxSize(2 * padding + widestLine, 2 * padding + lineStep * int(lines.size()));
    const QSize imageSize(evenCeiling(boxSize.width()), evenCeiling(boxSize.height()));

    auto overlay = std::make_shared<OverlayImage>();
    overlay->image = QImage(imageSize, QImage::Format_ARGB32_Premultiplied);
    // Returning here leaves the cache as it was, so the next call with these lines tries again.
    if (overlay->image.isNull())
        return nullptr;
    overlay->image.fill(Qt::transparent);
    {
        QPainter painter(&overlay->image);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        QPainterPath box;
        const double radius = fontSize * cornerRadiusFactor;
        box.addRoundedRect(QRectF(QPointF(0, 0), boxSize), radius, radius);
        painter.fillPath(box, QColor(0, 0, 0, boxOpacity));
        // The shadow has the full image size and the same padding and step, so drawing it at the
        // origin puts it right under the text.
        painter.drawImage(0, 0, shadowImage(imageSize, lines, textFont, padding, lineStep));
        painter.setFont(textFont);
        painter.setPen(Qt::white);
        drawLines(painter, lines, metrics, padding, lineStep, 0);
    }

    const int margin = rounded(canvas.width() * marginFactor);
    overlay->position = QPoint(margin, margin);
    overlay->boxSize = boxSize;

    // libyuv blends colour that is not premultiplied.
    const QImage straight = overlay->image.convertToFormat(QImage::Format_ARGB32);
    overlay->planes = VideoFrame::allocate(PixelFormat::i420, imageSize);
    libyuv::ARGBToI420(straight.constBits(), straight.bytesPerLine(), overlay->planes.data(0),
                       overlay->planes.stride(0), overlay->planes.data(1), overlay->planes.stride(1),
                       overlay->planes.data(2), overlay->planes.stride(2), imageSize.width(), imageSize.height());
    // Rows are packed without padding, so the stride passed below is the image width.
    overlay->alpha.resize(std::size_t(imageSize.width()) * imageSize.height());
    libyuv::ARGBExtractAlpha(straight.constBits(), straight.bytesPerLine(), overlay->alpha.data(),
                             imageSize.width(), imageSize.width(), imageSize.height());

    m_cachedKey = key;
    m_cachedCanvas = canvas;
    // Each redraw makes a new object, so a caller still holding the previous image keeps it
    // unchanged.
    m_cachedImage = std::move(overlay);
    return m_cachedImage;
}

QStringList overlayLines(const OverlayConfiguration &configuration, TimestampCache &timestamps, const QDateTime &now)
{
    QStringList lines;
    if (configuration.showTimestamp)
        lines << timestamps.timestampString(now);
    if (configuration.showCoordinates) {
        // Only a missing text counts as no position, and that notice never gets the replay suffix.
        if (!configuration.coordinateText)
            lines << QStringLiteral("Ubicación no disponible");
        else if (configuration.simulatedPosition)
            lines << *configuration.coordinateText + QStringLiteral(" (simulada)");
        else
            lines << *configuration.coordinateText;
    }
    return lines;
}

} // namespace quedra
