/*
 * Turns a list of block paths into one movie by running BlockJoiner::join on a pool thread and
 * awaiting its result. For the cache, the file name is derived from the blocks, so an existing
 * file answers the request without a join, and a successful join clears out the incident's older
 * movies. Exports skip that lookup and join anew to the path they are given. Either way the
 * outcome is reduced to a path or the join's error.
 */
#include "storage/CompositionBuilder.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

namespace quedra::CompositionBuilder {
namespace {

// Parameters are taken by value because the coroutine outlives the call's arguments. The lambda
// copies them again, so its own shared pointer keeps the flag behind cancelled.get() alive for as
// long as the join reads it. Without a Cancellation the join receives a null pointer.
QCoro::Task<CompositionResult<JoinedMovie>> joinOnWorker(QStringList blocks, QString target, Progress progress,
                                                         Cancellation cancelled)
{
    QFuture<CompositionResult<JoinedMovie>> joined = QtConcurrent::run([=] {
        return BlockJoiner::join(blocks, target, progress, cancelled.get());
    });
    co_return co_await joined;
}

// An error passes through unchanged; of a finished movie only the path is kept.
CompositionResult<QString> pathOf(const CompositionResult<JoinedMovie> &joined)
{
    if (const auto *error = std::get_if<CompositionError>(&joined))
        return *error;
    return std::get<JoinedMovie>(joined).path;
}

// The incident's earlier joined movies, made from blocks that have changed since.
void removeStaleMovies(QDir cache, const QString &incidentPrefix, const QString &current)
{
    const QStringList names = cache.entryList({incidentPrefix + QStringLiteral("-*.mov")}, QDir::Files);
    for (const QString &name : names) {
        if (name != current)
            cache.remove(name);
    }
}

// Whether "<name>.mov" is one entry of the directory it is put in: never a path that leads elsewhere,
// never longer than a file name may be.
bool isSingleFileName(const QString &name)
{
    // The limit is compared with the encoded name, since one accented letter can take several
    // bytes. The extension uses 4 of the 255, which leaves 251 for the name.
    constexpr qsizetype kLongestFileName = 255; // bytes, on the file systems Linux uses
    const QString fileName = name + QStringLiteral(".mov");
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0'))
           && QFile::encodeName(fileName).size() <= kLongestFileName;
}

} // namespace

// There is no current movie to spare here, so each file the pattern matches is removed.
void removeCachedMovies(const QString &cacheDirectory, const QString &incidentDirectoryName)
{
    removeStaleMovies(QDir(cacheDirectory), incidentDirectoryName, QString());
}

// Block contents are not read, which keeps the name cheap to compute. The order of the list counts
// too: the same blocks in another order give another digest.
QString cachedMovieName(const QStringList &blocks)
{
    QCryptographicHash digest(QCryptographicHash::Sha256);
    for (const QString &path : blocks) {
        const QFileInfo info(path);
        digest.addData(QFile::encodeName(info.absoluteFilePath()));
        digest.addData(QByteArray::number(info.size()));
        digest.addData(QByteArray::number(info.lastModified().toMSecsSinceEpoch()));
    }
    const QString incident = blocks.isEmpty() ? QStringLiteral("incidencia") : QFileInfo(blocks.first()).dir().dirName();
    // The part before the dash has to stay the directory name, because removeStaleMovies finds an
    // incident's movies by it. Sixteen hex digits keep 64 bits of the digest.
    return incident + QLatin1Char('-') + QString::fromLatin1(digest.result().toHex().left(16)) + QStringLiteral(".mov");
}

QCoro::Task<CompositionResult<QString>> buildComposition(QStringList blocks, QString cacheDirectory, Progress progress,
                                                         Cancellation cancelled)
{
    if (blocks.isEmpty())
        co_return CompositionError::noChunks();
    const QDir cache(cacheDirectory);
    // Creates the cache directory itself, parents included, and also succeeds when it is already
    // there.
    if (!cache.mkpath(QStringLiteral(".")))
        co_return CompositionError::exportFailed();
    const QString name = cachedMovieName(blocks);
    const QString target = cache.filePath(name);
    // Existence is enough to reuse the file: its name stands for these exact blocks, and a failed
    // join leaves nothing at the target. No worker starts on this path, so progress is reported on
    // the calling thread.
    if (QFileInfo::exists(target)) {
        if (progress)
            progress(1.0);
        co_return target;
    }
    const QString incidentPrefix = QFileInfo(blocks.first()).dir().dirName();
    // Named tasks, one await per statement: GCC 12 frees temporaries of an expression with a co_await twice.
    auto join = joinOnWorker(blocks, target, progress, cancelled);
    const CompositionResult<JoinedMovie> joined = co_await std::move(join);
    // Older movies go only once the new one is in place; after a failed or cancelled join they
    // stay.
    if (std::holds_alternative<JoinedMovie>(joined))
        removeStaleMovies(cache, incidentPrefix, name);
    co_return pathOf(joined);
}

QCoro::Task<CompositionResult<QString>> exportComposition(QStringList blocks, QString temporaryDirectory, QString name,
                                                          Progress progress, Cancellation cancelled)
{
    // Checked before the path is built, because QDir::filePath returns an absolute name as it is,
    // ignoring the directory.
    if (!isSingleFileName(name))
        co_return CompositionError::exportFailed(
            QStringLiteral("No se pudo exportar el video: su nombre no es un nombre de archivo."));
    const QString target = QDir(temporaryDirectory).filePath(name + QStringLiteral(".mov"));
    auto exported = exportCompositionTo(std::move(blocks), target, std::move(progress), std::move(cancelled));
    co_return co_await std::move(exported);
}

QCoro::Task<CompositionResult<QString>> exportCompositionTo(QStringList blocks, QString target, Progress progress,
                                                            Cancellation cancelled)
{
    if (blocks.isEmpty())
        co_return CompositionError::noChunks();
    auto join = joinOnWorker(blocks, target, progress, cancelled);
    const CompositionResult<JoinedMovie> joined = co_await std::move(join);
    co_return pathOf(joined);
}

} // namespace quedra::CompositionBuilder
