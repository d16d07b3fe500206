/*
 * Computes and paints a looping animation of a finger tapping four corners. frameAt() turns a time
 * and a size into a complete Frame, refreshFrame() stores it and requests a repaint, and paint()
 * draws from that stored frame without doing any timing. A new time or a new size recomputes the
 * frame, while a new accent colour only repaints.
 */
#include "ui/PhoneGestureDiagram.h"

#include "core/ScreenCorner.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <numbers>

namespace quedra {
namespace {

QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(float(opacity));
    return color;
}

double smoothstep(double fraction)
{
    // The slope is zero at both ends, so the finger starts and stops gently: 0.25 gives about
    // 0.16, 0.5 gives 0.5.
    return fraction * fraction * (3 - 2 * fraction);
}

QList<QPointF> firstCorners(const QList<QPointF> &corners, int count)
{
    return corners.mid(0, count);
}

} // namespace

PhoneGestureDiagram::PhoneGestureDiagram(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    // Gives the properties a valid first frame; geometryChange() computes it again once the item
    // gets its size.
    refreshFrame();
}

QList<QPointF> PhoneGestureDiagram::cornerPoints(QSizeF size)
{
    const double near = kCornerInset;
    const double right = size.width() - kCornerInset;
    const double bottom = size.height() - kCornerInset;
    // Clockwise from the bottom left, with y growing downwards: a 200 × 400 drawing gives (26,
    // 374), (26, 26), (174, 26), (174, 374). cornerLabels() takes its order from kUnlockOrder, so
    // a change to either order must be made in both.
    return {{near, bottom}, {near, near}, {right, near}, {right, bottom}};
}

PhoneGestureDiagram::Frame PhoneGestureDiagram::frameAt(double time, QSizeF size)
{
    // fmod keeps the sign of the time, so -1 stays -1 and the correction below makes it 3.6 within
    // the 4.6 second cycle.
    double phase = std::fmod(time, kCycleSeconds);
    if (phase < 0)
        phase += kCycleSeconds;
    const QList<QPointF> corners = cornerPoints(size);
    // 0.95 seconds, so taps start at 0, 0.95, 1.9 and 2.85. The last one ends at 3.2, which leaves
    // 1.4 seconds of rest.
    const double step = kTapSeconds + kMoveSeconds;

    Frame frame;
    for (int index = 0; index < corners.size(); ++index) {
        const double tapStart = index * step;
        // Earlier phases have returned in earlier passes, so testing the upper bound is enough.
        // Phase 1.0 passes corner 1 and lands here at index 1 with t = 0.05 / 0.35, about 0.14:
        // corner 2 is being tapped and one corner is finished.
        if (phase < tapStart + kTapSeconds) {
            const double t = (phase - tapStart) / kTapSeconds;
            frame.stage = Stage::tapping;
            frame.corner = index + 1;
            frame.finishedCorners = index;
            frame.tapProgress = t;
            frame.finger = corners[index];
            frame.trail = firstCorners(corners, index + 1);
            // The finger shrinks to 0.75 halfway through the tap and returns to 1, while the ring
            // grows from 30 to 70 and fades out.
            frame.fingerScale = 1 - 0.25 * std::sin(std::numbers::pi * t);
            frame.ringDiameter = 30 + 40 * t;
            frame.ringOpacity = 1 - t;
            return frame;
        }
        // No move follows the last corner; its remaining time falls through to the resting frame.
        const bool lastCorner = index == corners.size() - 1;
        if (!lastCorner && phase < tapStart + step) {
            // At phase 0.65 the fraction is (0.65 - 0.35) / 0.6 = 0.5, which puts the finger
            // midway between corners 1 and 2.
            const double eased = smoothstep((phase - tapStart - kTapSeconds) / kMoveSeconds);
            const QPointF from = corners[index];
            const QPointF to = corners[index + 1];
            frame.stage = Stage::moving;
            frame.corner = index + 2;
            frame.finishedCorners = index + 1;
            frame.finger = from + (to - from) * eased;
            frame.trail = firstCorners(corners, index + 1) << frame.finger;
            return frame;
        }
    }
    // Tap progress and ring keep their zero defaults, so paint() draws no ring until the cycle
    // starts over.
    frame.stage = Stage::resting;
    frame.corner = int(corners.size());
    frame.finishedCorners = int(corners.size());
    frame.finger = corners.last();
    frame.trail = corners;
    return frame;
}

void PhoneGestureDiagram::setTime(double seconds)
{
    if (m_time == seconds)
        return;
    m_time = seconds;
    // The frame still belongs to the old time here; handlers that need the new one must listen to
    // frameChanged.
    emit timeChanged();
    refreshFrame();
}

void PhoneGestureDiagram::setAccentColor(const QColor &color)
{
    if (m_accentColor == color)
        return;
    m_accentColor = color;
    emit accentColorChanged();
    // The colour is not part of the frame, so nothing has to be recomputed.
    update();
}

QStringList PhoneGestureDiagram::cornerLabels()
{
    QStringList labels;
    for (const ScreenCorner corner : kUnlockOrder)
        labels << ScreenCorners::label(corner);
    return labels;
}

void PhoneGestureDiagram::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // Frame coordinates are relative to the item, so moving it without resizing changes nothing.
    if (newGeometry.size() != oldGeometry.size())
        refreshFrame();
}

void PhoneGestureDiagram::refreshFrame()
{
    m_frame = frameAt(m_time, size());
    emit frameChanged();
    update();
}

void PhoneGestureDiagram::paint(QPainter *painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    const QColor white(Qt::white);
    const QRectF bounds(QPointF(0, 0), size());

    // The outline's stroke stays inside the item, which clips whatever is drawn beyond it.
    painter->setPen(QPen(withOpacity(white, 0.75), 3));
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(bounds.adjusted(1.5, 1.5, -1.5, -1.5), 30, 30);

    painter->setPen(Qt::NoPen);
    painter->setBrush(withOpacity(white, 0.4));
    const QRectF speaker((bounds.width() - 50) / 2, 12, 50, 5);
    painter->drawRoundedRect(speaker, 2.5, 2.5);

    // During the first tap the trail is a single point, and there is no line to draw.
    if (m_frame.trail.size() > 1) {
        QPen trailPen(withOpacity(m_accentColor, 0.85), 3, Qt::CustomDashLine, Qt::RoundCap, Qt::RoundJoin);
        // Dash lengths are in pen widths: 2 × 3 points gives 6 on, 6 off.
        trailPen.setDashPattern({2, 2});
        QPainterPath path(m_frame.trail.first());
        for (qsizetype index = 1; index < m_frame.trail.size(); ++index)
            path.lineTo(m_frame.trail[index]);
        painter->setPen(trailPen);
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(path);
    }

    QFont numberFont = painter->font();
    numberFont.setPixelSize(12);
    numberFont.setBold(true);
    painter->setFont(numberFont);
    const QList<QPointF> corners = cornerPoints(size());
    for (qsizetype index = 0; index < corners.size(); ++index) {
        // A corner is filled only after its tap ends: while corner 2 is tapped, finishedCorners is
        // 1 and just index 0 passes.
        const bool finished = index < m_frame.finishedCorners;
        // A radius of 16 around a point 26 from the edges leaves 10 between circle and edge, so
        // markers are not clipped.
        const QRectF marker(corners[index] - QPointF(16, 16), QSizeF(32, 32));
        painter->setPen(QPen(withOpacity(white, 0.8), 2));
        painter->setBrush(finished ? m_accentColor : withOpacity(white, 0.15));
        painter->drawEllipse(marker);
        painter->setPen(white);
        painter->drawText(marker, Qt::AlignCenter, QString::number(index + 1));
    }

    const QPointF finger = m_frame.finger;
    if (m_frame.ringDiameter > 0 && m_frame.ringOpacity > 0) {
        const double radius = m_frame.ringDiameter / 2;
        painter->setPen(QPen(withOpacity(white, m_frame.ringOpacity), 3));
        painter->setBrush(Qt::NoBrush);
        painter->drawEllipse(finger, radius, radius);
    }
    const double dotRadius = 10 * m_frame.fingerScale;
    // At full size the dot's radius is 10 and the shadow's 14. The shadow stays at full strength
    // up to 8, just under the dot's rim, then fades to nothing at 14.
    const double shadowRadius = dotRadius + 4;
    QRadialGradient shadow(finger, shadowRadius);
    shadow.setColorAt(0, withOpacity(Qt::black, 0.6));
    shadow.setColorAt((dotRadius - 2) / shadowRadius, withOpacity(Qt::black, 0.6));
    shadow.setColorAt(1, withOpacity(Qt::black, 0));
    painter->setPen(Qt::NoPen);
    painter->setBrush(shadow);
    painter->drawEllipse(finger, shadowRadius, shadowRadius);
    // The dot comes last, so it covers the ring, the marker and the middle of the shadow.
    painter->setBrush(white);
    painter->drawEllipse(finger, dotRadius, dotRadius);
}

} // namespace quedra
