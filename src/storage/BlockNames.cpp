/*
 * Builds block file names from an index and recovers the index from a name. The builders and
 * readers share one padding helper, so they agree on the digits. Listing a directory is looser: it
 * checks only prefix and suffix, and blockNumber then settles whether a listed name really is a
 * block's.
 */
#include "storage/BlockNames.h"

#include "storage/DisplayTexts.h"

#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>

namespace quedra {
namespace {

// Four digits is a minimum width: 7 gives "0007" and 12345 stays "12345".
QString paddedIndex(qint64 index)
{
    return QStringLiteral("%1").arg(index, 4, 10, QLatin1Char('0'));
}

} // namespace

QString chunkFileName(qint64 index)
{
    return QStringLiteral("bloque-%1.mov").arg(paddedIndex(index));
}

QString chunkRemoteName(qint64 index, const QDateTime &startedAt)
{
    return QStringLiteral("bloque-%1_%2.mov").arg(paddedIndex(index), DisplayTexts::folderStampString(startedAt));
}

bool isChunkRemoteName(const QString &name, qint64 index)
{
    const QString prefix = QStringLiteral("bloque-%1_").arg(paddedIndex(index));
    const QString suffix = QStringLiteral(".mov");
    // The size test comes first because it keeps the slice length above zero: prefix and suffix
    // cannot overlap, and the stamp between them is never empty.
    return name.size() > prefix.size() + suffix.size() && name.startsWith(prefix) && name.endsWith(suffix)
           && DisplayTexts::isFolderStamp(QStringView(name).sliced(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

std::optional<qint64> blockNumber(const QString &fileName)
{
    static const QRegularExpression pattern(QStringLiteral("^bloque-(\\d{4,})\\.mov$"));
    const QRegularExpressionMatch match = pattern.match(fileName);
    if (!match.hasMatch())
        return std::nullopt;
    bool isNumber = false;
    const qint64 number = match.captured(1).toLongLong(&isNumber);
    // Rebuilding the name refuses surplus zeros: "bloque-00007.mov" fits the pattern and reads as
    // 7, but 7 gives "bloque-0007.mov". Digits too large for a qint64 fail the conversion.
    if (!isNumber || number < 1 || chunkFileName(number) != fileName)
        return std::nullopt;
    return number;
}

QStringList blockFileNames(const QString &directory)
{
    // Matched here rather than with a name filter, which is made anew for every directory: a long
    // history has hundreds of them. Like a filter, it ignores case.
    static const QString prefix = QStringLiteral("bloque-");
    static const QString suffix = QStringLiteral(".mov");
    QStringList names;
    QDirIterator entries(directory, QDir::Files);
    while (entries.hasNext()) {
        const QString name = entries.nextFileInfo().fileName();
        if (name.size() >= prefix.size() + suffix.size() && name.startsWith(prefix, Qt::CaseInsensitive)
            && name.endsWith(suffix, Qt::CaseInsensitive))
            names.append(name);
    }
    // Text order, not numeric: "bloque-10000.mov" sorts before "bloque-9999.mov".
    names.sort();
    return names;
}

} // namespace quedra
