/*
 * Keeps the resumable upload sessions of the emulator, each backed by a part file in the store's
 * upload directory. A session is opened with a fresh id, looked up by that id while it is live,
 * and completed by handing its part file to the store as file content. Callers share ownership of
 * a session with the table, so a flag set here is seen through pointers handed out earlier. The
 * hash serves lookups, while a separate id list keeps opening order for reports.
 */
#include "UploadSessions.h"

#include "DriveStore.h"
#include "FaultControl.h"
#include "RandomText.h"

#include <QFile>
#include <QJsonObject>

namespace quedra::emulator {

std::shared_ptr<UploadSession> UploadSessions::open(UploadSession session)
{
    do {
        // The id must be settled before the next steps, since it names the part file and is the
        // key in both containers.
        session.id = QStringLiteral("ADPyc") + randomUrlSafe(60);
    } while (m_sessions.contains(session.id));
    session.partPath = m_store.uploadsDir() + QLatin1Char('/') + session.id + QStringLiteral(".part");
    QFile part(session.partPath);
    part.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // The session is moved from here on, so the id has to be read through the shared pointer.
    auto shared = std::make_shared<UploadSession>(std::move(session));
    m_sessions.insert(shared->id, shared);
    m_order.append(shared->id);
    return shared;
}

std::shared_ptr<UploadSession> UploadSessions::find(const QString &id) const
{
    const auto session = m_sessions.value(id);
    if (!session || session->expired)
        return nullptr;
    return session;
}

// Safe to repeat after success: the completed flag returns true at once, without moving content or
// consuming a corruption fault again. A failed move returns false and leaves the flag unset.
bool UploadSessions::complete(UploadSession &session)
{
    if (session.completed)
        return true;
    if (session.replacesExisting) {
        if (!m_store.replaceContent(session.fileId, session.partPath, session.received))
            return false;
    } else {
        // QFile::rename does not overwrite an existing target, so the path is cleared first.
        QFile::remove(m_store.contentPathFor(session.fileId));
        if (!QFile::rename(session.partPath, m_store.contentPathFor(session.fileId)))
            return false;
        DriveFile file;
        file.id = session.fileId;
        file.name = session.name;
        file.mimeType = session.mimeType;
        file.parents = session.parents;
        file.size = session.received;
        m_store.add(std::move(file));
    }
    session.completed = true;
    const DriveFile *stored = m_store.find(session.fileId);
    // The fault is asked for only once the file is in the store, because it is chosen by the
    // stored MIME type.
    if (stored && m_faults.takeCorruption(stored->mimeType))
        m_store.corruptContent(session.fileId);
    return true;
}

int UploadSessions::expireAll()
{
    int count = 0;
    for (const auto &session : std::as_const(m_sessions)) {
        if (session->expired)
            continue;
        // The session stays in the table, so describe() still lists it, but find() no longer
        // returns it. Completed sessions count too; a second call returns 0 if none were opened in
        // between.
        session->expired = true;
        if (!session->completed)
            QFile::remove(session->partPath);
        ++count;
    }
    return count;
}

void UploadSessions::reset()
{
    // Dropping the table does not destroy sessions that a caller still holds, so the flag tells
    // those holders that theirs has ended.
    for (const auto &session : std::as_const(m_sessions))
        session->expired = true;
    m_sessions.clear();
    m_order.clear();
}

QJsonArray UploadSessions::describe() const
{
    QJsonArray sessions;
    // QHash has no dependable iteration order, so the id list drives the output. Every id in it
    // must also be in the hash, as the result is dereferenced unchecked.
    for (const QString &id : m_order) {
        const auto &session = m_sessions.value(id);
        QJsonArray arrivals;
        for (const UploadSession::Arrival &arrival : session->arrivals)
            arrivals.append(QJsonArray{arrival.first, arrival.end, arrival.atMs});
        sessions.append(QJsonObject{
            {QStringLiteral("id"), session->id},
            {QStringLiteral("fileId"), session->fileId},
            {QStringLiteral("received"), session->received},
            {QStringLiteral("bodyBytes"), session->bodyBytes},
            {QStringLiteral("total"), session->total ? QJsonValue(*session->total) : QJsonValue()},
            {QStringLiteral("completed"), session->completed},
            {QStringLiteral("expired"), session->expired},
            {QStringLiteral("replacesExisting"), session->replacesExisting},
            {QStringLiteral("arrivals"), arrivals},
        });
    }
    return sessions;
}

} // namespace quedra::emulator
