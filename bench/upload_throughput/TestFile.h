#pragma once

#include "Checked.h"

#include <QByteArray>
#include <QString>

// The file both clients upload: pseudo-random bytes that never repeat, so that nothing on the way
// can compress or deduplicate them.
struct TestFile {
    QString path;
    qint64 size = 0;
    QByteArray sha256Hex; // empty when not asked for
};

// Written block by block; the whole content is never in memory.
Checked<TestFile> writeTestFile(const QString &path, qint64 size, bool withSha256);
