#pragma once

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace quedra::emulator {

class DriveStore;
class FaultControl;

struct UploadSession {
    QString id;
    QString fileId;     // assigned when the session opens
    bool replacesExisting = false;
    QString name;       // metadata of a new file
    QString mimeType;
    QStringList parents;
    QString fields;     // `fields` of the opening request, shapes the final answer
    std::optional<qint64> total;
    qint64 received = 0;
    qint64 bodyBytes = 0; // every body byte that arrived, also those already held (resent)
    QString partPath;   // received bytes so far
    // When each byte range was first held: [first, end) and the time in ms since the epoch. Bytes
    // received again after a cut are not listed twice.
    struct Arrival {
        qint64 first = 0;
        qint64 end = 0;
        qint64 atMs = 0;
    };
    QList<Arrival> arrivals;
    bool completed = false;
    bool expired = false;
};

// Open resumable sessions. A session keeps every byte that reached the
// server, also when the transfer was interrupted.
class UploadSessions {
public:
    UploadSessions(DriveStore &store, FaultControl &faults) : m_store(store), m_faults(faults) {}

    std::shared_ptr<UploadSession> open(UploadSession session);
    // Empty for unknown and expired sessions.
    std::shared_ptr<UploadSession> find(const QString &id) const;
    // Turns the received bytes into the file's content.
    bool complete(UploadSession &session);

    int expireAll();
    void reset();
    QJsonArray describe() const;

private:
    DriveStore &m_store;
    FaultControl &m_faults;
    QHash<QString, std::shared_ptr<UploadSession>> m_sessions;
    QStringList m_order;
};

} // namespace quedra::emulator
