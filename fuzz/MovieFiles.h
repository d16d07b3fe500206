#pragma once

#include "FuzzSupport.h"

#include "storage/MovieBoxes.h"

#include <QByteArray>
#include <QFile>

#include <memory>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

// Where a block may be cut for the "a cut block keeps its whole fragments" checks: inside and at the
// ends of every top-level box, and a few places in between.
inline std::vector<qsizetype> cutPoints(const QByteArray &block)
{
    std::vector<qsizetype> cuts{block.size() / 2, block.size() * 3 / 4};
    for (qsizetype at = 0; at + 8 <= block.size();) {
        const auto header = quedra::MovieBoxes::headerOf(QByteArrayView(block).sliced(at));
        if (!header || header->size == 0 || header->size > uint64_t(block.size() - at))
            break;
        at += qsizetype(header->size);
        for (const qsizetype cut : {at - 1, at - qsizetype(header->size) + header->headerSize + 1})
            cuts.push_back(cut);
    }
    std::vector<qsizetype> kept;
    for (const qsizetype cut : cuts) {
        if (cut > 0 && cut < block.size() && std::find(kept.begin(), kept.end(), cut) == kept.end())
            kept.push_back(cut);
    }
    return kept;
}

// A block in memory behind a QFile, as the readers take it: no file system in the way.
class MemoryFile {
public:
    explicit MemoryFile(QByteArrayView bytes)
    {
        const int fd = memfd_create("block", MFD_CLOEXEC);
        FUZZ_REQUIRE(fd >= 0);
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t written = ::write(fd, bytes.data() + done, size_t(bytes.size() - done));
            FUZZ_REQUIRE(written > 0);
            done += written;
        }
        FUZZ_REQUIRE(m_file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
    }
    QFile &file() { return m_file; }

private:
    QFile m_file;
};
