#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// For harnesses whose code under test takes a path: one directory of the process's own under the
// temporary directory (scripts/fuzz.sh points TMPDIR into its work directory, which it removes), emptied
// before each run and removed at exit.
inline QDir freshScratchDirectory()
{
    static QTemporaryDir directory(QDir::tempPath() + QStringLiteral("/quedra-fuzz-XXXXXX"));
    if (!directory.isValid())
        std::abort();
    QDir dir(directory.path());
    for (const QString &name : dir.entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (!QFile::remove(dir.filePath(name)))
            QDir(dir.filePath(name)).removeRecursively();
    }
    return dir;
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every name in `dir`, hidden ones too.
inline QStringList namesIn(const QDir &dir)
{
    return dir.entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}
