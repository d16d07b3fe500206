#pragma once

#include "location/LocationSample.h"
#include "platform/SerialQueue.h"
#include "storage/Incident.h"

#include <QObject>

#include <optional>

namespace quedra {

// Result of a route-log snapshot: the copy's size, or the file-system error text.
struct FileCopyResult {
    std::optional<qint64> size;
    QString errorText;
    bool ok() const { return size.has_value(); }
};

// All incidents on this device: one directory per incident under <base>/Incidents, each with
// incident.json, the route log and the block files. The list in memory is authoritative while the
// app runs; every change is written on the "incident.store.io" queue and failures are swallowed.
// List operations run on the main thread; path operations and copyLocationLog on any thread.
class IncidentStore : public QObject {
    Q_OBJECT
public:
    explicit IncidentStore(const QString &baseDirectory, QObject *parent = nullptr);
    ~IncidentStore() override;

    QList<Incident> incidents() const { return m_incidents; }
    std::optional<Incident> incident(const QUuid &id) const;

    Incident createIncident();
    void finishIncident(const QUuid &id);
    std::optional<Incident> addChunk(const IncidentChunk &chunk, const QUuid &incidentID);
    void deleteIncident(const QUuid &id);

    QString incidentsRoot() const { return m_root; }
    QString incidentDirectory(const QUuid &id) const;
    QString chunkPath(const IncidentChunk &chunk, const QUuid &incidentID) const;
    QStringList availableChunkPaths(const QUuid &incidentID) const;
    // "<UUID>/bloque-0001.mov" for a file under the incidents root, else the file name alone.
    QString relativePath(const QString &filePath) const;

    QString locationLogPath(const QUuid &incidentID) const;
    void appendLocation(const LocationSample &sample, const QUuid &incidentID);
    // Serialised with the appends, so a snapshot never ends inside a row.
    FileCopyResult copyLocationLog(const QUuid &incidentID, const QString &destination);

    // Waits until every queued write has run (tests, orderly shutdown).
    void waitForPendingWrites();

signals:
    void incidentsChanged();

private:
    void prepareIncidentsRoot();
    QList<Incident> loadIncidents() const;
    void saveIncident(const Incident &incident);
    void setIncidents(QList<Incident> incidents);

    QString m_root;
    SerialQueue m_ioQueue{QStringLiteral("incident.store.io")};
    QList<Incident> m_incidents;
};

} // namespace quedra
