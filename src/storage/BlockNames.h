#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// The names of an incident's block files, on disk and in Drive. The recording pipeline names the
// files it writes with them, and the store finds those files again by them.
namespace quedra {

// "bloque-0003.mov"; indexes above 9999 get more digits.
QString chunkFileName(qint64 index);
// "bloque-0003_2026-10-16T12-00-00-0600.mov", stamped in the device's current time zone.
QString chunkRemoteName(qint64 index, const QDateTime &startedAt);

// Whether the name is one chunkRemoteName gives for this index, at any start and in any time zone.
bool isChunkRemoteName(const QString &name, qint64 index);

// 7 for "bloque-0007.mov"; nothing for any name chunkFileName would not have given.
std::optional<qint64> blockNumber(const QString &fileName);
// The names in `directory` that look like block files, in name order; blockNumber sorts out the rest.
QStringList blockFileNames(const QString &directory);

} // namespace quedra
