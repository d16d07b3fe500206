#include "UploadBody.h"

#include "drive/Failure.h"

#include <QFile>

#include <algorithm>
#include <cstring>

namespace quedra::transferd {

namespace {

// One read of the file serves 16 of Qt's pieces, in little memory next to what the agent holds anyway.
constexpr qint64 kBlockSize = 256 * 1024;

} // namespace

UploadBody::UploadBody(QFile &file, QObject *parent)
    : QIODevice(parent)
    , m_file(file)
    , m_start(file.pos())
    , m_size(std::max<qint64>(file.size() - m_start, 0))
{
    // The block is the only buffer: QIODevice's own would copy every piece once more.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 UploadBody::readData(char *data, qint64 maxSize)
{
    const qint64 at = pos();
    if (at >= m_size)
        return 0;
    if ((at < m_blockAt || at >= m_blockAt + m_block.size()) && !fill(at))
        return -1;
    const qint64 offset = at - m_blockAt;
    const qint64 count = std::min(maxSize, m_block.size() - offset);
    std::memcpy(data, m_block.constData() + offset, size_t(count));
    return count;
}

bool UploadBody::fill(qint64 at)
{
    m_block.resize(std::min(kBlockSize, m_size - at));
    const qint64 fileAt = m_start + at;
    const bool placed = m_file.pos() == fileAt || m_file.seek(fileAt);
    const qint64 count = placed ? m_file.read(m_block.data(), m_block.size()) : -1;
    // A file that ends before its announced length is an error, not an early end of the body.
    if (count <= 0) {
        m_block.clear();
        m_failed = true;
        setErrorString(placed && count == 0 ? bodyFileShrankText() : m_file.errorString());
        return false;
    }
    m_block.resize(count);
    m_blockAt = at;
    return true;
}

qint64 UploadBody::writeData(const char *, qint64)
{
    return -1;
}

} // namespace quedra::transferd
