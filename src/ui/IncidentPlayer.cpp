/*
 * Turns an incident's stored blocks into one joined movie to play and, on request, an exported
 * movie to share. Opening cancels earlier work, resets the visible state and starts a coroutine
 * that awaits the join; exporting runs a second coroutine alongside it. Both carry the generation
 * and the cancel flag they started with, and after resuming they touch the player only if it still
 * exists and the generation is unchanged. The setters at the end signal real changes only.
 */
#include "ui/IncidentPlayer.h"

#include "storage/BlockFileProbe.h"
#include "storage/CompositionBuilder.h"
#include "storage/IncidentStore.h"
#include "ui/IncidentTexts.h"

#include "platform/DurableCommit.h"
#include "platform/WholeWrite.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace quedra {
namespace {

// Copies the file over `target` through a temporary name beside it, synced and then renamed: until
// the copy is whole the old file stays, and a copy that fails (a source gone, a full disk) leaves it
// as it was. Nothing on success, else the reason.
std::optional<QString> copyReplacing(const QString &sourcePath, const QString &target)
{
    // 1 MiB per read, so memory use stays small however long the movie is.
    constexpr qint64 kPiece = 1 << 20;
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly))
        return source.errorString();
    // Unbuffered: a buffered save file meets a full disk only while committing, and commits anyway.
    QSaveFile copy(target);
    if (!copy.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return copy.errorString();
    while (!source.atEnd()) {
        const QByteArray piece = source.read(kPiece);
        // Not at the end yet nothing read means a read error; without this return the loop would
        // spin forever. Leaving before the commit makes QSaveFile discard its temporary file.
        if (piece.isEmpty())
            return source.errorString();
        if (!writeWhole(copy, piece))
            return copy.errorString();
    }
    return commitDurably(copy);
}

} // namespace

IncidentPlayer::IncidentPlayer(IncidentStore &store, Places places, Desktop desktop, QObject *parent)
    : QObject(parent), m_store(store), m_places(std::move(places)), m_desktop(std::move(desktop))
{
}

// A coroutine still waiting outlives the player, so the worker is told to stop here and the
// coroutine finds its QPointer null.
IncidentPlayer::~IncidentPlayer()
{
    cancelWork();
}

// Stops work in two ways: the flag reaches the worker, which holds its own reference to it, and
// the new generation makes results already on their way count as stale. The empty flag also makes
// startExport refuse until the next open.
void IncidentPlayer::cancelWork()
{
    if (m_cancelled)
        m_cancelled->store(true);
    m_cancelled.reset();
    ++m_generation;
}

void IncidentPlayer::open(const QString &incidentID)
{
    cancelWork();
    m_cancelled = std::make_shared<std::atomic_bool>(false);
    const std::optional<Incident> incident = m_store.incident(QUuid(incidentID));
    m_incidentID = incidentID;
    m_title = incident ? IncidentTexts::dateAndTime(incident->startedAt) : QString();
    m_driveFolderName = incident ? incident->driveFolderName : QString();
    emit incidentChanged();
    // The resets come before build, which may set the movie before it returns; clearing afterwards
    // would erase that result.
    setMovie({}, false);
    if (!m_exportedPath.isEmpty()) {
        m_exportedPath.clear();
        emit exportedPathChanged();
    }
    setErrorMessage({});
    setShareMessage({});
    setExporting(false);
    setExportProgress(0);
    setBuildProgress(0);
    // Must precede build: a join that finishes without suspending has already set this to false,
    // and setting it true later would leave it on.
    setBuilding(true);
    const QStringList blocks = m_store.availableChunkPaths(QUuid(incidentID));
    build(m_generation, blocks, m_cancelled);
    // A joined movie already in the cache came back at once; otherwise the first block plays meanwhile.
    if (m_isBuilding && m_movieUrl.isEmpty()) {
        for (const QString &block : blocks) {
            // Blocks without a complete fragment are skipped, so with counts 0, 0, 5 the third
            // block becomes the preview.
            const std::optional<BlockFileFacts> facts = BlockFileProbe::probe(block);
            if (facts && facts->completeFragments > 0) {
                setMovie(QUrl::fromLocalFile(block), true);
                break;
            }
        }
    }
}

void IncidentPlayer::close()
{
    cancelWork();
    // The coroutines see a newer generation and return before clearing these flags, so they are
    // cleared here. The movie and exported path stay.
    setBuilding(false);
    setExporting(false);
}

std::function<void(double)> IncidentPlayer::progressSetter(quint64 generation, void (IncidentPlayer::*set)(double))
{
    QPointer<IncidentPlayer> self(this);
    return [self, generation, set](double fraction) {
        QMetaObject::invokeMethod(self.data(), [self, generation, set, fraction] {
            // Checked when the queued call runs, not when it is posted: progress posted under
            // generation 3 is dropped if an open has since made it 4.
            if (self && self->m_generation == generation)
                (self.data()->*set)(fraction);
        }, Qt::QueuedConnection);
    };
}

QCoro::Task<> IncidentPlayer::build(quint64 generation, QStringList blocks, Cancellation cancelled)
{
    QPointer<IncidentPlayer> self(this);
    auto task = CompositionBuilder::buildComposition(blocks, m_places.cacheDirectory,
                                                     progressSetter(generation, &IncidentPlayer::setBuildProgress),
                                                     cancelled);
    const CompositionResult<QString> built = co_await std::move(task);
    // The pointer is tested first, because m_generation is itself a member of the player that may
    // be gone.
    if (!self || m_generation != generation)
        co_return;
    if (const auto *error = std::get_if<CompositionError>(&built)) {
        // Also removes a preview block, so a failed join leaves no movie beside the error.
        setMovie({}, false);
        setErrorMessage(error->localizedDescription());
    } else {
        setMovie(QUrl::fromLocalFile(std::get<QString>(built)), false);
    }
    setBuilding(false);
}

void IncidentPlayer::startExport()
{
    if (m_isExporting || m_incidentID.isEmpty() || !m_cancelled)
        return;
    setErrorMessage({});
    setExportProgress(0);
    setExporting(true);
    // The blocks are read afresh from the store. Sharing the flag with build lets one cancelWork
    // stop both.
    exportMovie(m_generation, m_store.availableChunkPaths(QUuid(m_incidentID)), m_driveFolderName, m_cancelled);
}

QCoro::Task<> IncidentPlayer::exportMovie(quint64 generation, QStringList blocks, QString name, Cancellation cancelled)
{
    QPointer<IncidentPlayer> self(this);
    auto task = CompositionBuilder::exportComposition(blocks, m_places.temporaryDirectory, name,
                                                      progressSetter(generation, &IncidentPlayer::setExportProgress),
                                                      cancelled);
    const CompositionResult<QString> exported = co_await std::move(task);
    if (!self || m_generation != generation)
        co_return;
    // A failed export leaves the path of an earlier successful one in place.
    if (const auto *error = std::get_if<CompositionError>(&exported)) {
        setErrorMessage(error->localizedDescription());
    } else {
        m_exportedPath = std::get<QString>(exported);
        emit exportedPathChanged();
    }
    setExporting(false);
}

bool IncidentPlayer::saveExportAs(const QUrl &destination)
{
    const QString target = destination.toLocalFile();
    if (m_exportedPath.isEmpty() || target.isEmpty())
        return false;
    // The user chose the exported file itself, which is already where it should be, so nothing is
    // copied.
    if (QFileInfo(target).absoluteFilePath() == QFileInfo(m_exportedPath).absoluteFilePath()) {
        setShareMessage(QStringLiteral("Guardado en %1").arg(target));
        return true;
    }
    if (const auto failure = copyReplacing(m_exportedPath, target)) {
        setShareMessage(QStringLiteral("No se pudo guardar el video: %1").arg(*failure));
        return false;
    }
    setShareMessage(QStringLiteral("Guardado en %1").arg(target));
    return true;
}

bool IncidentPlayer::openExportedWith()
{
    // The hook is tested before the call, since calling an empty std::function throws.
    return !m_exportedPath.isEmpty() && m_desktop.openUrl && m_desktop.openUrl(QUrl::fromLocalFile(m_exportedPath));
}

bool IncidentPlayer::showExportedInFolder()
{
    return !m_exportedPath.isEmpty() && m_desktop.showInFolder && m_desktop.showInFolder(m_exportedPath);
}

void IncidentPlayer::copyExportedPath()
{
    if (m_exportedPath.isEmpty() || !m_desktop.copyText)
        return;
    m_desktop.copyText(m_exportedPath);
    setShareMessage(QStringLiteral("Ruta copiada"));
}

void IncidentPlayer::setMovie(const QUrl &url, bool preview)
{
    // Both values are compared because one signal announces both; the same URL with a different
    // preview flag still counts as a change.
    if (m_movieUrl == url && m_isPreview == preview)
        return;
    m_movieUrl = url;
    m_isPreview = preview;
    emit movieUrlChanged();
}

void IncidentPlayer::setBuildProgress(double value)
{
    // qFuzzyCompare is relative, so near 0 it would treat tiny differences as changes. Adding 1 to
    // both sides gives a steady tolerance of about 1e-12: 0 to 0.01 signals, 0 to 1e-13 does not.
    if (qFuzzyCompare(m_buildProgress + 1, value + 1))
        return;
    m_buildProgress = value;
    emit buildProgressChanged();
}

void IncidentPlayer::setExportProgress(double value)
{
    if (qFuzzyCompare(m_exportProgress + 1, value + 1))
        return;
    m_exportProgress = value;
    emit exportProgressChanged();
}

void IncidentPlayer::setBuilding(bool value)
{
    if (m_isBuilding == value)
        return;
    m_isBuilding = value;
    emit isBuildingChanged();
}

void IncidentPlayer::setExporting(bool value)
{
    if (m_isExporting == value)
        return;
    m_isExporting = value;
    emit isExportingChanged();
}

void IncidentPlayer::setErrorMessage(const QString &text)
{
    if (m_errorMessage == text)
        return;
    m_errorMessage = text;
    emit errorMessageChanged();
}

void IncidentPlayer::setShareMessage(const QString &text)
{
    // Saving twice to the same place gives the same text, so the second save emits no signal.
    if (m_shareMessage == text)
        return;
    m_shareMessage = text;
    emit shareMessageChanged();
}

} // namespace quedra
