/*
 * Turns the stored incidents and their upload states into the maps and texts QML shows, and passes
 * deletions on to the store. No incident data is cached: rows() and detail() read both sources
 * anew at each call, and the one value kept here is a revision counter. Signals from the store and
 * the upload status end in refresh(), which raises the counter and emits changed() so that
 * bindings read again. The hooks connect this to the active recording, the upload jobs and the
 * browser, and each is tested before it is called.
 */
#include "ui/IncidentScreens.h"

#include "storage/DisplayTexts.h"
#include "storage/IncidentStore.h"
#include "ui/IncidentTexts.h"
#include "uploads/UploadStatus.h"

namespace quedra {

IncidentScreens::IncidentScreens(IncidentStore &store, UploadStatus &uploads, Hooks hooks, QObject *parent)
    : QObject(parent), m_store(store), m_uploads(uploads), m_hooks(std::move(hooks))
{
    connect(&m_store, &IncidentStore::incidentsChanged, this, &IncidentScreens::refresh);
    connect(&m_uploads, &UploadStatus::changed, this, &IncidentScreens::refresh);
    // Only detail() depends on this one, through folderUrl; the rows carry no folder.
    connect(&m_uploads, &UploadStatus::incidentFoldersChanged, this, &IncidentScreens::refresh);
}

void IncidentScreens::refresh()
{
    // Raised before the signal, so a handler already reads the new value. QML cannot track what an
    // invokable such as detail() reads, but a binding that also reads `revision` is evaluated
    // again.
    ++m_revision;
    emit changed();
}

QVariantList IncidentScreens::rows() const
{
    // An unset hook counts as no active incident; calling an empty std::function would throw.
    const std::optional<QUuid> active = m_hooks.activeIncidentID ? m_hooks.activeIncidentID() : std::nullopt;
    QVariantList rows;
    for (const Incident &incident : m_store.incidents()) {
        const int inDrive = IncidentTexts::blocksInDrive(incident, m_uploads);
        const int total = int(incident.chunks.size());
        // With 3 of 4 blocks uploaded, driveText starts with "3/4" and allInDrive is false; an
        // incident without blocks gives 0/0 and true. An empty `active` equals no ID, so then no
        // row is marked active.
        rows.append(QVariantMap{
            {QStringLiteral("id"), uuidText(incident.id)},
            {QStringLiteral("title"), IncidentTexts::dateAndTime(incident.startedAt)},
            {QStringLiteral("isActive"), active == incident.id},
            {QStringLiteral("summary"), IncidentTexts::incidentSummary(incident)},
            {QStringLiteral("driveText"), QStringLiteral("%1/%2 en Google Drive").arg(inDrive).arg(total)},
            {QStringLiteral("allInDrive"), inDrive == total},
        });
    }
    return rows;
}

QVariantMap IncidentScreens::detail(const QString &incidentID) const
{
    const std::optional<Incident> incident = m_store.incident(QUuid(incidentID));
    // For an ID the store does not find, the map holds `exists` alone, so callers must test it
    // before reading another key.
    if (!incident)
        return {{QStringLiteral("exists"), false}};
    QVariantList chunks;
    for (const IncidentChunk &chunk : incident->chunks) {
        const ChunkState state = m_uploads.chunkState(chunk.id);
        // An error text still held in another state is not shown.
        const bool showsMessage = state.kind == ChunkState::Kind::waiting || state.kind == ChunkState::Kind::failed;
        chunks.append(QVariantMap{
            {QStringLiteral("index"), chunk.index},
            {QStringLiteral("title"), QStringLiteral("Bloque %1").arg(chunk.index)},
            {QStringLiteral("subtitle"), QStringLiteral("%1 · %2 · %3")
                                             .arg(IncidentTexts::timeWithSeconds(chunk.startedAt),
                                                  DisplayTexts::durationText(chunk.duration),
                                                  IncidentTexts::fileSize(chunk.byteCount))},
            {QStringLiteral("state"), IncidentTexts::stateName(state.kind)},
            {QStringLiteral("message"), showsMessage ? state.lastError.value_or(QString()) : QString()},
        });
    }
    const std::optional<QUrl> folder = m_uploads.folderURL(incident->id);
    return {
        {QStringLiteral("exists"), true},
        {QStringLiteral("title"), IncidentTexts::dateAndTime(incident->startedAt)},
        {QStringLiteral("startText"), IncidentTexts::dateAndTimeWithSeconds(incident->startedAt)},
        {QStringLiteral("endText"),
         incident->endedAt ? IncidentTexts::dateAndTimeWithSeconds(*incident->endedAt) : QString()},
        {QStringLiteral("durationText"), DisplayTexts::durationText(incident->totalDuration())},
        {QStringLiteral("sizeText"), IncidentTexts::fileSize(incident->totalBytes())},
        {QStringLiteral("folderUrl"), folder ? folder->toString() : QString()},
        {QStringLiteral("chunks"), chunks},
    };
}

bool IncidentScreens::canDelete(const QString &incidentID) const
{
    const std::optional<QUuid> active = m_hooks.activeIncidentID ? m_hooks.activeIncidentID() : std::nullopt;
    // An empty optional differs from every ID, so with nothing active this returns true, even for
    // text that is not a UUID.
    return active != QUuid(incidentID);
}

void IncidentScreens::deleteIncidents(const QStringList &incidentIDs)
{
    for (const QString &text : incidentIDs) {
        const QUuid id(text);
        // Text that does not parse gives a null ID, which canDelete() does not filter out, hence
        // the separate test. The active incident is asked for again on each pass.
        if (id.isNull() || !canDelete(text))
            continue;
        m_store.deleteIncident(id);
        if (m_hooks.forgetIncident)
            m_hooks.forgetIncident(id);
    }
}

bool IncidentScreens::openDriveFolder(const QString &incidentID) const
{
    const std::optional<QUrl> folder = m_uploads.folderURL(QUuid(incidentID));
    // False when the folder is unknown, the hook is unset or the hook itself reports failure.
    return folder && m_hooks.openUrl && m_hooks.openUrl(*folder);
}

} // namespace quedra
