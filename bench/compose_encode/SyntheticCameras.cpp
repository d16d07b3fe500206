/*
 * Draws numbered, moving test pictures for two cameras and converts them to NV12. make() creates
 * one grain tile and passes it to picture() for each frame, which paints in ARGB and converts with
 * libyuv. writeRaw() then stores those same frames as headerless files. Painting uses fonts and a
 * QPixmap, so a QGuiApplication must exist before make() is called.
 */
#include "SyntheticCameras.h"

#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>

#include <libyuv.h>

#include <cmath>

using quedra::PixelFormat;
using quedra::VideoFrame;

namespace {

// Sensor-like grain, drawn over every picture at a moving offset so that no two frames are alike.
QImage grainTile()
{
    QImage tile(256, 256, QImage::Format_ARGB32);
    // The global generator is seeded differently in each process, so the grain varies between
    // runs.
    auto *random = QRandomGenerator::global();
    for (int y = 0; y < tile.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(tile.scanLine(y));
        for (int x = 0; x < tile.width(); ++x) {
            const int level = int(random->bounded(256));
            // An alpha of 28 out of 255 lets the grey cover about 11 % of what lies beneath.
            row[x] = qRgba(level, level, level, 28);
        }
    }
    return tile;
}

VideoFrame picture(QSize size, int index, const QString &label, const QImage &grain)
{
    QImage image(size, QImage::Format_ARGB32);
    {
        // The painter lives in an inner block so that it has finished with the image before libyuv
        // reads the pixels.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient light(0, 0, size.width(), size.height());
        light.setColorAt(0, QColor(30, 70, 120));
        light.setColorAt(1, QColor(190, 140, 70));
        painter.fillRect(image.rect(), light);
        for (int shape = 0; shape < 8; ++shape) {
            // The sine completes one turn in 30 pictures, so a shape's horizontal path closes
            // there; the vertical one, slowed by 0.7, does not.
            const double phase = (index + shape * 7) / 30.0 * 2 * M_PI;
            const QPointF centre(size.width() * (0.5 + 0.38 * std::sin(phase + shape)),
                                 size.height() * (0.5 + 0.38 * std::cos(phase * 0.7 + shape * 2)));
            // The modulo keeps the hue within 0 to 359: shape 7 of picture 29 gives 431, which
            // becomes 71.
            painter.setBrush(QColor::fromHsv((shape * 45 + index * 4) % 360, 190, 220));
            painter.setPen(QPen(Qt::black, 3));
            painter.drawRoundedRect(QRectF(centre, QSizeF(size.height() / 5.0, size.height() / 7.0)), 12, 12);
        }
        QFont font;
        font.setPixelSize(size.height() / 9);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(image.rect().translated(index * 4, 0), Qt::AlignCenter,
                         QStringLiteral("%1 %2").arg(label).arg(index, 2, 10, QLatin1Char('0')));
        // 37 shares no factor with 256, so the horizontal offset does not repeat within 256
        // pictures: picture 1 starts at 37, picture 7 at 259 - 256 = 3.
        painter.drawTiledPixmap(image.rect(), QPixmap::fromImage(grain), QPointF(index * 37 % 256, index * 91 % 256));
    }
    VideoFrame frame = VideoFrame::allocate(PixelFormat::nv12, size);
    libyuv::ARGBToNV12(image.constBits(), image.bytesPerLine(), frame.data(0), frame.stride(0), frame.data(1),
                       frame.stride(1), size.width(), size.height());
    return frame;
}

// Writes `width` bytes of each row and skips the stride's padding. The chroma plane has half the
// rows, but each is as wide as a luma row because Cb and Cr bytes alternate. A 1920x1080 frame
// takes 1920 * 1080 + 1920 * 540 = 3110400 bytes.
bool writeFrames(const std::vector<VideoFrame> &frames, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    for (const VideoFrame &frame : frames) {
        for (int row = 0; row < frame.height(); ++row)
            file.write(reinterpret_cast<const char *>(frame.data(0) + std::size_t(row) * frame.stride(0)), frame.width());
        for (int row = 0; row < (frame.height() + 1) / 2; ++row)
            file.write(reinterpret_cast<const char *>(frame.data(1) + std::size_t(row) * frame.stride(1)), frame.width());
    }
    return file.error() == QFile::NoError;
}

} // namespace

SyntheticCameras SyntheticCameras::make(int framesPerCamera)
{
    const QImage grain = grainTile();
    SyntheticCameras cameras;
    for (int i = 0; i < framesPerCamera; ++i) {
        cameras.back.push_back(picture({1920, 1080}, i, QStringLiteral("TRASERA"), grain));
        cameras.front.push_back(picture({1280, 720}, i, QStringLiteral("FRONTAL"), grain));
    }
    return cameras;
}

bool SyntheticCameras::writeRaw(const QString &directory) const
{
    return writeFrames(back, directory + QStringLiteral("/back.nv12"))
        && writeFrames(front, directory + QStringLiteral("/front.nv12"));
}
