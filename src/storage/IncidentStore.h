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

// A block file that was on disk but not in its incident, and became one of its chunks.
struct AdoptedBlock {
    QUuid incidentID;
    IncidentChunk chunk;
};

// What lies under an incidents root: the incidents, newest first, with the block files that were no
// chunk yet already made chunks of them (and listed again in `adopted`); what was not taken as it was
// stored, one text per entry or unreadable file (`rejected`), and the incidents read without some
// of their entries (`repaired`).
struct StoredIncidents {
    QList<Incident> incidents;
    QList<AdoptedBlock> adopted;
    QStringList rejected;
    QList<QUuid> repaired;
};

// All incidents on this device: one directory per incident under <base>/Incidents, each with
// incident.json, the route log and the block files. The list in memory is authoritative while the
// app runs; every change is written on the "incident.store.io" queue, and the last write that failed
// stays visible as lastWriteError until a write succeeds.
// Block files left by a writer that died or failed are adopted: whatever holds a whole fragment
// becomes a chunk, so the footage is kept and uploaded like any other block.
// An incident.json that does not read is left as it is and the incident is not listed; one read
// without some of its entries (names of another shape than the app's) is copied aside as
// "incident.json.rejected-<time>" before the store writes it again.
// List operations run on the main thread; path operations and copyLocationLog on any thread.
class IncidentStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString lastWriteError READ lastWriteError NOTIFY lastWriteErrorChanged)
public:
    // Reads the stored incidents at once.
    explicit IncidentStore(const QString &baseDirectory, QObject *parent = nullptr);
    // Holds no incidents until takeStored: the caller reads them with readStored meanwhile, on another
    // thread, while other start-up work goes on (a long history takes a while to read).
    struct ReadLater {};
    IncidentStore(const QString &baseDirectory, ReadLater, QObject *parent = nullptr);
    ~IncidentStore() override;

    // Reads the incidents under an incidents root and finds the block files to adopt, writing nothing:
    // any thread.
    static StoredIncidents readStored(const QString &root);
    // Takes what readStored found as the store's incidents; each incident that adopted a block or was
    // repaired is saved, a repaired one after its stored file was copied aside.
    void takeStored(StoredIncidents stored);

    QList<Incident> incidents() const { return m_incidents; }
    std::optional<Incident> incident(const QUuid &id) const;

    Incident createIncident();
    void finishIncident(const QUuid &id);
    std::optional<Incident> addChunk(const IncidentChunk &chunk, const QUuid &incidentID);
    void deleteIncident(const QUuid &id);

    // Makes the block file a chunk of the incident when it holds at least one whole fragment and is not
    // one already; the incident is saved. Nothing when the incident is unknown or the file holds no
    // whole fragment (it is left where it is).
    std::optional<AdoptedBlock> adoptBlockFile(const QUuid &incidentID, const QString &filePath);
    // The blocks adopted while the incidents were loaded, for the upload queue.
    QList<AdoptedBlock> adoptedAtLoad() const { return m_adoptedAtLoad; }
    // What the load did not take as it was stored ("<incident.json path>: <entry>"), for the user.
    QStringList rejectedAtLoad() const { return m_rejectedAtLoad; }
    // The highest number of any "bloque-NNNN.mov" in the incident's directory, chunk or not; 0 for none.
    qint64 highestBlockNumberOnDisk(const QUuid &incidentID) const;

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

    // "<baseDirectory>/Incidents".
    static QString incidentsRootOf(const QString &baseDirectory);
    // The incidents stored under an incidents root, newest first, read without adopting or writing
    // anything: for a second process that only looks while the app may be recording.
    // Entries not taken as they were stored are described in `rejected`.
    static QList<Incident> readIncidentsUnder(const QString &root, QStringList *rejected = nullptr);

    // Waits until every queued write has run (tests, orderly shutdown).
    void waitForPendingWrites();

    // The platform's text of the last incident.json or route-log write that failed; empty once a later
    // write succeeded.
    QString lastWriteError() const { return m_lastWriteError; }

signals:
    void incidentsChanged();
    void lastWriteErrorChanged();

private:
    void prepareIncidentsRoot();
    void saveIncident(const Incident &incident);
    // Copies the stored file aside, then saves the incident as read; without the copy nothing is saved.
    void saveRepairedIncident(const Incident &incident);
    void setIncidents(QList<Incident> incidents);
    // From the I/O queue: an empty text is a write that succeeded.
    void reportWrite(const QString &failure);

    QString m_root;
    SerialQueue m_ioQueue{QStringLiteral("incident.store.io")};
    QList<Incident> m_incidents;
    QList<AdoptedBlock> m_adoptedAtLoad;
    QStringList m_rejectedAtLoad;
    QString m_lastWriteError;
};

} // namespace quedra
