/*
 * Fills a file with generated blocks and hashes each block as it is written, so the digest needs
 * no second read. An open, write or flush error ends the work with a text naming the path.
 */
#include "TestFile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>

namespace {

constexpr qint64 kBlockBytes = 4 * 1024 * 1024;
// Fixed, so that every run uploads the same bytes.
constexpr quint32 kSeed = 0x5eed2024;

} // namespace

Checked<TestFile> writeTestFile(const QString &path, qint64 size, bool withSha256)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return Checked<TestFile>::failed(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));

    QRandomGenerator generator(kSeed);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QList<quint32> words(kBlockBytes / sizeof(quint32));
    for (qint64 written = 0; written < size;) {
        generator.fillRange(words.data(), words.size());
        // Only the last block can be shorter: 10 MiB go out as 4, 4 and 2 MiB. Size 0 skips the
        // loop and leaves an empty file.
        const qint64 length = std::min(kBlockBytes, size - written);
        const QByteArrayView block(reinterpret_cast<const char *>(words.constData()), length);
        if (file.write(block.data(), block.size()) != block.size())
            return Checked<TestFile>::failed(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
        if (withSha256)
            hash.addData(block);
        written += length;
    }
    // Buffered bytes may reach the disk only here, so a full disk can show this late.
    if (!file.flush())
        return Checked<TestFile>::failed(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    return TestFile{path, size, withSha256 ? hash.result().toHex() : QByteArray()};
}
