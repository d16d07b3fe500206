/*
 * Lists the saved incidents and joins one incident's blocks into a movie, working from the files
 * on disk instead of a running store. The listing combines the incidents with the saved upload
 * queue; the export finds the incident by ID, gathers the blocks that still exist and passes them
 * to the composition builder. Results go to standard output, progress and errors to standard
 * error.
 */
#include "HeadlessIncidents.h"

#include "storage/CompositionBuilder.h"
#include "storage/DisplayTexts.h"
#include "storage/IncidentStore.h"
#include "uploads/UploadQueueFile.h"
#include "uploads/UploadStatus.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTextStream>

#include <atomic>
#include <cstdio>
#include <memory>

namespace quedra {
namespace {

// Gives the state in Spanish and adds the last error to whichever state carries one, so a waiting
// block can read \"en espera: \" and the reason. There is no default case; a new kind needs its
// own text here or the state prints empty.
QString stateText(const ChunkState &state)
{
    QString text;
    switch (state.kind) {
    case ChunkState::Kind::notQueued:
        text = QStringLiteral("sin encolar");
        break;
    case ChunkState::Kind::waiting:
        text = QStringLiteral("en espera");
        break;
    case ChunkState::Kind::failed:
        text = QStringLiteral("falló");
        break;
    case ChunkState::Kind::uploading:
        text = QStringLiteral("subiendo");
        break;
    case ChunkState::Kind::uploaded:
        text = QStringLiteral("en Google Drive");
        break;
    }
    if (state.lastError)
        text += QStringLiteral(": ") + *state.lastError;
    return text;
}

// The upload queue as the app last saved it; read only, a defective file is left where it is.
void loadQueue(const QString &dataDirectory, UploadStatus &status)
{
    QFile file(UploadQueueFile(dataDirectory).path());
    // No queue file, or one that can't be opened, leaves the status as it was, and the listing
    // still prints. The same holds when decoding fails.
    if (!file.open(QIODevice::ReadOnly))
        return;
    if (const auto decoded = UploadQueueCodec::decode(file.readAll()))
        status.apply({decoded->state.jobs, std::nullopt, decoded->state.rootFolderID, decoded->state.incidentFolders});
}

QString localDateTime(const QDateTime &date)
{
    return date.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Keeps the order of the incident's chunks and drops those whose file is gone: with blocks 1, 2
// and 3 recorded and 2 missing, the paths of 1 and 3 come back. The list may be empty.
QStringList presentBlocks(const Incident &incident, const QString &incidentsRoot)
{
    QStringList paths;
    const QDir directory(QDir(incidentsRoot).filePath(uuidText(incident.id)));
    for (const IncidentChunk &chunk : incident.chunks) {
        const QString path = directory.filePath(chunk.fileName);
        if (QFileInfo::exists(path))
            paths.append(path);
    }
    return paths;
}

} // namespace

// Builds the text without printing it, in the order of the list it is given. The status must
// already hold the queue, as it is the only source for upload states.
QString incidentListing(const QList<Incident> &incidents, const QString &incidentsRoot, const UploadStatus &uploads)
{
    const QLocale locale;
    QString text;
    QTextStream out(&text);
    if (incidents.isEmpty())
        out << "Sin incidencias\n";
    for (const Incident &incident : incidents) {
        int inDrive = 0;
        // The comparison adds 1 or 0, so five blocks of which three are uploaded end up as \"3/5
        // en Google Drive\".
        for (const IncidentChunk &chunk : incident.chunks)
            inDrive += uploads.chunkState(chunk.id).kind == ChunkState::Kind::uploaded;
        out << uuidText(incident.id) << "  " << incident.driveFolderName << (incident.isOpen() ? "  (abierta)" : "")
            << "\n";
        out << "  " << localDateTime(incident.startedAt);
        if (incident.endedAt)
            out << " – " << localDateTime(*incident.endedAt);
        // Sizes use decimal units with one decimal place: 1500000 bytes is 1.5 MB, with the
        // decimal sign of the locale.
        out << " · " << DisplayTexts::durationText(incident.totalDuration()) << " · " << incident.chunks.size()
            << " bloque(s) · " << locale.formattedDataSize(incident.totalBytes(), 1, QLocale::DataSizeSIFormat) << " · " << inDrive << "/"
            << incident.chunks.size() << " en Google Drive\n";
        const QDir directory(QDir(incidentsRoot).filePath(uuidText(incident.id)));
        for (const IncidentChunk &chunk : incident.chunks) {
            out << "  Bloque " << chunk.index << "  " << chunk.startedAt.toLocalTime().toString(QStringLiteral("HH:mm:ss"))
                << " · " << DisplayTexts::durationText(chunk.duration) << " · "
                << locale.formattedDataSize(chunk.byteCount, 1, QLocale::DataSizeSIFormat) << " · " << stateText(uploads.chunkState(chunk.id));
            // Checked on disk for each block, independently of its upload state, because an
            // uploaded block and a missing file can go together.
            if (!QFileInfo::exists(directory.filePath(chunk.fileName)))
                out << " · ya no está en este equipo";
            out << "\n";
        }
    }
    return text;
}

int listIncidentsOnTerminal(const AppPaths &paths)
{
    UploadStatus uploads;
    loadQueue(paths.dataDirectory, uploads);
    // The root and the incidents come from static functions, so no store object is created for a
    // listing.
    const QString root = IncidentStore::incidentsRootOf(paths.dataDirectory);
    std::fputs(qPrintable(incidentListing(IncidentStore::readIncidentsUnder(root), root, uploads)), stdout);
    return 0;
}

// The arguments are taken by value because the coroutine outlives the caller's expression;
// references could dangle after the first suspension.
QCoro::Task<int> exportIncidentOnTerminal(AppPaths paths, QString incidentID, QString target)
{
    const QString root = IncidentStore::incidentsRootOf(paths.dataDirectory);
    const QUuid id(incidentID);
    const QList<Incident> incidents = IncidentStore::readIncidentsUnder(root);
    // Text that is no UUID parses to a null ID. The null test keeps such input from matching an
    // incident whose own ID is null.
    const auto found = std::find_if(incidents.begin(), incidents.end(),
                                    [&](const Incident &incident) { return !id.isNull() && incident.id == id; });
    if (found == incidents.end()) {
        std::fprintf(stderr, "%s\n", qPrintable(QStringLiteral("No hay ninguna incidencia %1.").arg(incidentID)));
        co_return 1;
    }
    const QStringList blocks = presentBlocks(*found, root);
    // Called on the joining thread: one line rewritten in place, whenever the whole percentage changes.
    auto shown = std::make_shared<std::atomic_int>(-1);
    const CompositionBuilder::Progress progress = [shown](double fraction) {
        // Cut down, not rounded: 0.426 and 0.429 both give 42, and the second call prints nothing.
        // Starting from -1 lets 0 % appear too.
        const int percent = int(fraction * 100);
        if (shown->exchange(percent) == percent)
            return;
        std::fprintf(stderr, "\rExportando… %3d %%", percent);
        std::fflush(stderr);
    };
    // Named tasks, one await per statement: GCC 12 frees temporaries of a conditional co_await twice.
    CompositionResult<QString> exported = CompositionError::exportFailed();
    if (target.isEmpty()) {
        auto task = CompositionBuilder::exportComposition(blocks, QDir::tempPath(), found->driveFolderName, progress);
        exported = co_await std::move(task);
    } else {
        // A relative target is resolved against the current directory before the export starts.
        auto task = CompositionBuilder::exportCompositionTo(blocks, QFileInfo(target).absoluteFilePath(), progress);
        exported = co_await std::move(task);
    }
    if (const auto *error = std::get_if<CompositionError>(&exported)) {
        // The leading newline leaves the progress line, which was written without one, so the
        // error doesn't overwrite it.
        std::fprintf(stderr, "\n%s\n", qPrintable(error->localizedDescription()));
        co_return 1;
    }
    // Ends the progress line on standard error; standard output then holds just the path, ready
    // for a script to capture.
    std::fputs("\n", stderr);
    std::fprintf(stdout, "%s\n", qPrintable(std::get<QString>(exported)));
    co_return 0;
}

} // namespace quedra
