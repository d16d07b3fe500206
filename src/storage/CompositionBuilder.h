#pragma once

#include "storage/BlockJoiner.h"
#include "storage/CompositionError.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <atomic>
#include <memory>

// An incident's blocks as one movie: for the player, a joined movie in the cache directory that is
// reused while the blocks are unchanged; for sharing, "<name>.mov" in the temporary directory. The
// blocks are `IncidentStore::availableChunkPaths`, ascending by index. Both operations copy packets
// on a worker thread of the global pool and resume on the caller's thread; `progress` is called on the
// worker thread. Keeps no state.
namespace quedra::CompositionBuilder {

using Progress = BlockJoiner::Progress;
using Cancellation = std::shared_ptr<std::atomic_bool>;

// The joined movie's path. Fails with noChunks for a list in which no block gives video.
QCoro::Task<CompositionResult<QString>> buildComposition(QStringList blocks, QString cacheDirectory,
                                                         Progress progress = {}, Cancellation cancelled = {});

// Writes "<temporaryDirectory>/<name>.mov" through a temporary name, replacing an earlier export, and
// gives its path. Fails with noChunks, or exportFailed with the reason; a name that is not one file
// name ("", "..", one with a slash, a NUL or more bytes than a file name may have) writes nothing.
QCoro::Task<CompositionResult<QString>> exportComposition(QStringList blocks, QString temporaryDirectory,
                                                          QString name, Progress progress = {},
                                                          Cancellation cancelled = {});

// The same movie written at `target` (a path the user chose), through a temporary name beside it.
QCoro::Task<CompositionResult<QString>> exportCompositionTo(QStringList blocks, QString target, Progress progress = {},
                                                            Cancellation cancelled = {});

// Removes the incident's joined movies from the cache (the incident was deleted).
void removeCachedMovies(const QString &cacheDirectory, const QString &incidentDirectoryName);

// The name the cached movie of these blocks gets: the incident's directory name and a digest of the
// blocks' paths, sizes and modification times, so a changed block set gives another name.
QString cachedMovieName(const QStringList &blocks);

} // namespace quedra::CompositionBuilder
