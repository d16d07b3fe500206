/*
 * Keeps the emulated Drive's entries in memory, with their bytes on disk under the data directory,
 * and renders them as JSON. m_files holds the entries and m_order their creation order, so an id
 * has to enter and leave both together. The root folder stands apart in m_root: find() reaches it,
 * while the methods that change or delete entries search m_files and miss it. Checksums are cached
 * by file id until the content changes.
 */
#include "DriveStore.h"

#include "FieldMask.h"
#include "RandomText.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>

namespace quedra::emulator {

namespace {

// The trailing Z is literal text, so the time has to be converted to UTC first.
QString rfc3339(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

} // namespace

DriveStore::DriveStore(QString dataDir) : m_dataDir(std::move(dataDir))
{
    reset();
}

// Also runs from the constructor, so whatever an earlier run left in the two directories is
// deleted at start. The root gets a fresh random id, which makes root ids handed out before a
// reset useless; the alias "root" keeps working.
void DriveStore::reset()
{
    m_files.clear();
    m_order.clear();
    m_sha256.clear();
    m_md5.clear();
    QDir(m_dataDir + QStringLiteral("/files")).removeRecursively();
    QDir(uploadsDir()).removeRecursively();
    QDir().mkpath(m_dataDir + QStringLiteral("/files"));
    QDir().mkpath(uploadsDir());

    m_root = DriveFile();
    m_root.id = QStringLiteral("0A") + randomIdText(17) + QStringLiteral("Uk9PVA");
    m_root.name = QStringLiteral("My Drive");
    m_root.mimeType = folderMimeType;
    m_root.createdTime = m_root.modifiedTime = QDateTime::currentDateTimeUtc();
}

QString DriveStore::resolveAlias(const QString &id) const
{
    return id == QLatin1String("root") ? m_root.id : id;
}

// The pointer leads into m_files (or to m_root) and should not be kept across a call that adds or
// removes files.
const DriveFile *DriveStore::find(const QString &id) const
{
    const QString resolved = resolveAlias(id);
    if (resolved == m_root.id)
        return &m_root;
    const auto found = m_files.constFind(resolved);
    return found == m_files.constEnd() ? nullptr : &found.value();
}

QList<const DriveFile *> DriveStore::files() const
{
    QList<const DriveFile *> result;
    result.reserve(m_order.size());
    // The iterator is dereferenced without a check, which relies on each id in m_order having an
    // entry in m_files.
    for (const QString &id : m_order)
        result.append(&m_files.find(id).value());
    return result;
}

// The id is not reserved: it counts as taken once add() has stored a file under it.
QString DriveStore::newFileId() const
{
    QString id;
    do {
        id = QStringLiteral("1") + randomIdText(32);
    } while (m_files.contains(id));
    return id;
}

QString DriveStore::contentPathFor(const QString &fileId) const
{
    return m_dataDir + QStringLiteral("/files/") + fileId;
}

QString DriveStore::uploadsDir() const
{
    return m_dataDir + QStringLiteral("/uploads");
}

// The id must be new, since a repeated one would replace the entry but be listed twice in m_order.
// Both times are overwritten here, while the size is kept as the caller set it.
const DriveFile &DriveStore::add(DriveFile file)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    file.createdTime = file.modifiedTime = now;
    if (!file.isFolder())
        file.contentPath = contentPathFor(file.id);
    const QString id = file.id;
    m_order.append(id);
    return *m_files.insert(id, std::move(file));
}

bool DriveStore::replaceContent(const QString &fileId, const QString &sourcePath, qint64 size)
{
    const auto found = m_files.find(fileId);
    if (found == m_files.end())
        return false;
    const QString target = contentPathFor(fileId);
    // QFile::rename does not overwrite an existing file, so the old content has to go first.
    QFile::remove(target);
    if (!QFile::rename(sourcePath, target))
        return false;
    found->contentPath = target;
    found->size = size;
    found->version += 1;
    found->modifiedTime = QDateTime::currentDateTimeUtc();
    // The cached checksums describe the old bytes; without this, sha256Hex and md5Hex would go on
    // returning them.
    m_sha256.remove(fileId);
    m_md5.remove(fileId);
    return true;
}

bool DriveStore::remove(const QString &fileId)
{
    const auto found = m_files.find(fileId);
    if (found == m_files.end() || found->isFolder())
        return false;
    QFile::remove(found->contentPath);
    m_files.erase(found);
    m_order.removeOne(fileId);
    m_sha256.remove(fileId);
    m_md5.remove(fileId);
    return true;
}

bool DriveStore::corruptContent(const QString &fileId)
{
    const auto found = m_files.find(fileId);
    if (found == m_files.end() || found->isFolder())
        return false;
    QFile content(found->contentPath);
    if (!content.open(QIODevice::ReadWrite))
        return false;
    // There is no middle byte to invert in an empty file, so one is written and the recorded size
    // follows.
    if (found->size == 0) {
        if (content.write("X", 1) != 1)
            return false;
        found->size = 1;
    } else {
        // A size of 5 gives offset 2, the third byte; a size of 1 gives offset 0. Inverting
        // changes the byte whatever its value, for example 0x41 becomes 0xBE.
        const qint64 middle = found->size / 2;
        char byte = 0;
        if (!content.seek(middle) || content.read(&byte, 1) != 1)
            return false;
        byte = char(~byte);
        // Reading moved the position one byte on, so it is set back before writing.
        if (!content.seek(middle) || content.write(&byte, 1) != 1)
            return false;
    }
    m_sha256.remove(fileId);
    m_md5.remove(fileId);
    return true;
}

// Serves both algorithms, each with its own cache. Content that can't be read gives an empty
// result that is not cached, so a later call tries again.
QByteArray DriveStore::checksum(const DriveFile &file, int algorithm, QHash<QString, QByteArray> &cache)
{
    const auto cached = cache.constFind(file.id);
    if (cached != cache.constEnd())
        return cached.value();
    QCryptographicHash hash(static_cast<QCryptographicHash::Algorithm>(algorithm));
    QFile content(file.contentPath);
    if (!content.open(QIODevice::ReadOnly) || !hash.addData(&content))
        return {};
    const QByteArray hex = hash.result().toHex();
    cache.insert(file.id, hex);
    return hex;
}

QByteArray DriveStore::sha256Hex(const DriveFile &file)
{
    return checksum(file, QCryptographicHash::Sha256, m_sha256);
}

QByteArray DriveStore::md5Hex(const DriveFile &file)
{
    return checksum(file, QCryptographicHash::Md5, m_md5);
}

QJsonObject DriveStore::resource(const DriveFile &file, const FieldMask &mask)
{
    QJsonObject json{
        {QStringLiteral("kind"), QStringLiteral("drive#file")},
        {QStringLiteral("id"), file.id},
        {QStringLiteral("name"), file.name},
        {QStringLiteral("mimeType"), file.mimeType},
        {QStringLiteral("trashed"), file.trashed},
        {QStringLiteral("createdTime"), rfc3339(file.createdTime)},
        {QStringLiteral("modifiedTime"), rfc3339(file.modifiedTime)},
        // Drive writes 64-bit numbers as JSON strings.
        {QStringLiteral("version"), QString::number(file.version)},
    };
    if (!file.parents.isEmpty())
        json.insert(QStringLiteral("parents"), QJsonArray::fromStringList(file.parents));
    if (file.isFolder()) {
        json.insert(QStringLiteral("webViewLink"),
                    QStringLiteral("https://drive.google.com/drive/folders/") + file.id);
    } else {
        json.insert(QStringLiteral("webViewLink"),
                    QStringLiteral("https://drive.google.com/file/d/%1/view?usp=drivesdk").arg(file.id));
        json.insert(QStringLiteral("size"), QString::number(file.size));
        // A checksum not yet cached means reading the whole file, so the mask is asked before, not
        // just applied at the end.
        if (mask.includes(QStringLiteral("md5Checksum")))
            json.insert(QStringLiteral("md5Checksum"), QString::fromLatin1(md5Hex(file)));
        if (mask.includes(QStringLiteral("sha256Checksum")))
            json.insert(QStringLiteral("sha256Checksum"), QString::fromLatin1(sha256Hex(file)));
    }
    return mask.apply(json);
}

} // namespace quedra::emulator
