#pragma once

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace quedra::emulator {

class FieldMask;

inline const QString folderMimeType = QStringLiteral("application/vnd.google-apps.folder");

struct DriveFile {
    QString id;
    QString name;
    QString mimeType;
    QStringList parents;
    bool trashed = false;
    QDateTime createdTime;
    QDateTime modifiedTime;
    qint64 version = 1;
    qint64 size = 0;
    QString contentPath;  // empty for folders

    bool isFolder() const { return mimeType == folderMimeType; }
};

// The user's files: metadata in memory, content as one file each under
// <data dir>/files. Checksums are computed when first asked for.
class DriveStore {
public:
    explicit DriveStore(QString dataDir);

    void reset();

    const QString &rootId() const { return m_root.id; }
    QString resolveAlias(const QString &id) const;
    const DriveFile *find(const QString &id) const;  // also finds the root folder
    QList<const DriveFile *> files() const;          // creation order, root excluded

    QString newFileId() const;
    QString contentPathFor(const QString &fileId) const;
    QString uploadsDir() const;

    // Adds a file whose content (if any) is already at contentPathFor(id).
    const DriveFile &add(DriveFile file);
    // Moves `sourcePath` over the file's content and bumps its version.
    bool replaceContent(const QString &fileId, const QString &sourcePath, qint64 size);
    // Alters the stored bytes as a faulty disk or transfer would: one byte in the middle is
    // inverted (the size stays), and an empty file gets one byte.
    bool corruptContent(const QString &fileId);
    // Deletes a file that is not a folder, as the user deleting it forever would.
    bool remove(const QString &fileId);

    QByteArray sha256Hex(const DriveFile &file);
    QByteArray md5Hex(const DriveFile &file);

    // The Drive v3 File resource, restricted to `mask`; checksums are only
    // computed when the mask asks for them.
    QJsonObject resource(const DriveFile &file, const FieldMask &mask);

private:
    QByteArray checksum(const DriveFile &file, int algorithm, QHash<QString, QByteArray> &cache);

    QString m_dataDir;
    DriveFile m_root;
    QHash<QString, DriveFile> m_files;
    QStringList m_order;
    QHash<QString, QByteArray> m_sha256;
    QHash<QString, QByteArray> m_md5;
};

} // namespace quedra::emulator
