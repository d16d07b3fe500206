#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUuid>

#include <optional>

namespace quedra {

// One one-minute block of an incident.
struct IncidentChunk {
    QUuid id;
    qint64 index = 0;
    QString fileName;
    QString remoteName;
    QDateTime startedAt;
    double duration = 0;
    qint64 byteCount = 0;

    friend bool operator==(const IncidentChunk &, const IncidentChunk &) = default;
};

// One recorded incident: its blocks ascending by index, no two with the same index.
struct Incident {
    QUuid id;
    QDateTime startedAt;
    std::optional<QDateTime> endedAt;
    QString driveFolderName;
    QList<IncidentChunk> chunks;

    bool isOpen() const { return !endedAt.has_value(); }
    double totalDuration() const;
    qint64 totalBytes() const;

    friend bool operator==(const Incident &, const Incident &) = default;
};

// Canonical upper-case UUID text, as used in directory names and files.
QString uuidText(const QUuid &id);

// "Incidente 2026-10-16T12-00-00-0600".
QString incidentDriveFolderName(const QDateTime &startedAt);
// Whether the name is one incidentDriveFolderName gives, at any start and in any time zone.
bool isIncidentDriveFolderName(const QString &name);

} // namespace quedra

Q_DECLARE_METATYPE(quedra::Incident)
Q_DECLARE_METATYPE(quedra::IncidentChunk)
