#pragma once

#include <QColor>
#include <QList>
#include <QPointF>
#include <QQuickPaintedItem>
#include <QSizeF>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace quedra {

// A phone outline on which a finger taps the four corners in order, over and over, leaving a
// dashed trail. `time` is the only input; the card that shows the drawing advances it.
class PhoneGestureDiagram : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double time READ time WRITE setTime NOTIFY timeChanged)
    Q_PROPERTY(QColor accentColor READ accentColor WRITE setAccentColor NOTIFY accentColorChanged)
    Q_PROPERTY(Stage stage READ stage NOTIFY frameChanged)
    Q_PROPERTY(int corner READ corner NOTIFY frameChanged)
    Q_PROPERTY(int finishedCorners READ finishedCorners NOTIFY frameChanged)
    Q_PROPERTY(double tapProgress READ tapProgress NOTIFY frameChanged)
    Q_PROPERTY(QPointF fingerPosition READ fingerPosition NOTIFY frameChanged)
    Q_PROPERTY(double fingerScale READ fingerScale NOTIFY frameChanged)
    Q_PROPERTY(double ringDiameter READ ringDiameter NOTIFY frameChanged)
    Q_PROPERTY(double ringOpacity READ ringOpacity NOTIFY frameChanged)
    Q_PROPERTY(QList<QPointF> trail READ trail NOTIFY frameChanged)
    // The corners' names in the order the finger visits them, for the list beside the drawing.
    Q_PROPERTY(QStringList cornerLabels READ cornerLabels CONSTANT)
public:
    enum class Stage { tapping, moving, resting };
    Q_ENUM(Stage)

    // One moment of the gesture: where the finger is, what it does and which corners are done.
    // Pure: the same time and size always give the same frame.
    struct Frame {
        Stage stage = Stage::tapping;
        int corner = 1;           // 1…4: the corner being tapped, approached, or (at rest) the last one
        int finishedCorners = 0;  // corners 1…finishedCorners are drawn as done
        double tapProgress = 0;   // 0…1 through the tap; 0 while moving or at rest
        QPointF finger;
        QList<QPointF> trail;     // from corner 1 through every corner reached, ending at the finger
        double fingerScale = 1;
        double ringDiameter = 0;  // 0 when no ring spreads from the finger
        double ringOpacity = 0;
    };

    static constexpr double kCycleSeconds = 4.6;
    static constexpr double kTapSeconds = 0.35;
    static constexpr double kMoveSeconds = 0.6;
    static constexpr double kCornerInset = 26;

    // The corner points of a drawing of `size`, in the order of the gesture.
    static QList<QPointF> cornerPoints(QSizeF size);
    static Frame frameAt(double time, QSizeF size);

    explicit PhoneGestureDiagram(QQuickItem *parent = nullptr);

    double time() const { return m_time; }
    void setTime(double seconds);
    QColor accentColor() const { return m_accentColor; }
    void setAccentColor(const QColor &color);

    Stage stage() const { return m_frame.stage; }
    int corner() const { return m_frame.corner; }
    int finishedCorners() const { return m_frame.finishedCorners; }
    double tapProgress() const { return m_frame.tapProgress; }
    QPointF fingerPosition() const { return m_frame.finger; }
    double fingerScale() const { return m_frame.fingerScale; }
    double ringDiameter() const { return m_frame.ringDiameter; }
    double ringOpacity() const { return m_frame.ringOpacity; }
    QList<QPointF> trail() const { return m_frame.trail; }
    static QStringList cornerLabels();

    void paint(QPainter *painter) override;

signals:
    void timeChanged();
    void accentColorChanged();
    void frameChanged();

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    void refreshFrame();

    double m_time = 0;
    QColor m_accentColor{0xFF, 0x3B, 0x30};
    Frame m_frame;
};

} // namespace quedra
