#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QMutex>
#include <QString>
#include <QUuid>

#include <optional>

namespace quedra {

// Last state the capture session reported. `failed` carries the text shown to the user.
struct SessionState {
    enum class Kind { failed, idle, running, interrupted };
    Kind kind = Kind::idle;
    QString message;

    static SessionState failed(const QString &text) { return {Kind::failed, text}; }
    static SessionState idle() { return {Kind::idle, {}}; }
    static SessionState running() { return {Kind::running, {}}; }
    static SessionState interrupted() { return {Kind::interrupted, {}}; }

    friend bool operator==(const SessionState &a, const SessionState &b)
    {
        return a.kind == b.kind && (a.kind != Kind::failed || a.message == b.message);
    }
};

// Where and with which number the next block of an incident is written.
struct RecordingTarget {
    QUuid incidentID;
    QString directory;
    qint64 nextIndex = 1;
};

// A closed block as the capture pipeline reports it.
struct FinishedSegment {
    QUuid incidentID;
    qint64 index = 0;
    QString filePath;
    QDateTime startedAt;
    double duration = 0;
    qint64 byteCount = 0;
};

// A block whose writer failed before it closed (a full disk, for example). Its file may still hold the
// fragments finished before the failure.
struct FailedSegment {
    QUuid incidentID;
    qint64 index = 0;
    QString filePath;
    QString errorText;
};

// A block while it is written: where it goes, and how much of it is final (on disk, never rewritten)
// and how many seconds of the block those bytes hold.
struct BlockProgress {
    QUuid incidentID;
    qint64 index = 0;
    QString filePath;
    QDateTime startedAt;
    qint64 finalBytes = 0;
    double finalSeconds = 0;
};

// What to print on every frame.
struct OverlayConfiguration {
    bool showTimestamp = true;
    bool showCoordinates = true;
    std::optional<QString> coordinateText;
    // The coordinates are replayed, not the device's: the frame says so. Comes from the box (the
    // launch's position source), whatever the stored configuration says.
    bool simulatedPosition = false;

    friend bool operator==(const OverlayConfiguration &, const OverlayConfiguration &) = default;
};

// The overlay configuration shared between the main thread (writer) and the capture data queue (reader).
class OverlayConfigurationBox {
public:
    void store(const OverlayConfiguration &configuration)
    {
        QMutexLocker locker(&m_overlayLock);
        m_configuration = configuration;
    }
    OverlayConfiguration load() const
    {
        QMutexLocker locker(&m_overlayLock);
        OverlayConfiguration configuration = m_configuration;
        configuration.simulatedPosition = m_simulatedPosition;
        return configuration;
    }
    // Set once at launch from the position source: the model that stores the rest does not know
    // where positions come from.
    void setSimulatedPosition(bool simulated)
    {
        QMutexLocker locker(&m_overlayLock);
        m_simulatedPosition = simulated;
    }

private:
    mutable QMutex m_overlayLock;
    OverlayConfiguration m_configuration;
    bool m_simulatedPosition = false;
};

} // namespace quedra

Q_DECLARE_METATYPE(quedra::SessionState)
Q_DECLARE_METATYPE(quedra::FinishedSegment)
Q_DECLARE_METATYPE(quedra::FailedSegment)
Q_DECLARE_METATYPE(quedra::BlockProgress)
