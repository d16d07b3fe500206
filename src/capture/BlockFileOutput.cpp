/*
 * Gives FFmpeg's muxer a custom AVIOContext whose callbacks write and seek on a POSIX descriptor.
 * Bytes gather in the context's buffer, reach the kernel through writePacket, and are forced to
 * disk when sync() flushes that buffer and then calls fdatasync. The callbacks find the object
 * through the context's opaque pointer, so it has to outlive every use of the context. Failures
 * travel as negative AVERROR codes.
 */
#include "capture/BlockFileOutput.h"

#include "capture/FfmpegHandles.h"
#include "platform/DurableCommit.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quedra {
namespace {

// What the muxer gathers before a write; a fragment goes out whole at its end anyway (flush_packets).
constexpr int kBufferSize = 256 * 1024;

} // namespace

std::unique_ptr<BlockFileOutput> BlockFileOutput::create(const QString &path, int *error)
{
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        *error = AVERROR(errno);
        return nullptr;
    }
    std::unique_ptr<BlockFileOutput> output(new BlockFileOutput(path, descriptor));
    auto *buffer = static_cast<unsigned char *>(av_malloc(kBufferSize));
    if (buffer)
        output->m_context = avio_alloc_context(buffer, kBufferSize, 1, output.get(), nullptr, writePacket, seek);
    if (!output->m_context) {
        // Without a context the buffer still belongs to this function; av_free accepts null, which
        // covers a failed av_malloc. The descriptor is closed by the destructor of `output`.
        av_free(buffer);
        *error = AVERROR(ENOMEM);
        return nullptr;
    }
    return output;
}

BlockFileOutput::BlockFileOutput(QString path, int descriptor) : m_path(std::move(path)), m_descriptor(descriptor) {}

BlockFileOutput::~BlockFileOutput()
{
    if (m_context) {
        // avio_context_free leaves the buffer alone, and FFmpeg may have replaced the one from
        // create(), so it is freed through the context's current pointer first.
        av_freep(&m_context->buffer);
        avio_context_free(&m_context);
    }
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

int BlockFileOutput::sync()
{
    avio_flush(m_context);
    // avio_flush returns nothing; a failed writePacket, even from an earlier write, shows up only
    // here.
    if (m_context->error < 0)
        return m_context->error;
    int result;
    do {
        result = ::fdatasync(m_descriptor);
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        return AVERROR(errno);
    if (!m_directorySynced) {
        // Some file systems refuse to sync a directory; the fragments themselves are on disk all the same.
        syncDirectoryOf(m_path);
        m_directorySynced = true;
    }
    return 0;
}

int BlockFileOutput::close()
{
    const int error = sync();
    // Closed even after a failed sync, whose error is reported first. The -1 keeps the destructor
    // from closing the descriptor again.
    const int closed = ::close(m_descriptor);
    m_descriptor = -1;
    if (error < 0)
        return error;
    return closed == 0 ? 0 : AVERROR(errno);
}

// Writes the whole buffer: FFmpeg takes any count that is not an error for all of it.
int BlockFileOutput::writePacket(void *opaque, uint8_t *bytes, int size)
{
    auto *self = static_cast<BlockFileOutput *>(opaque);
    int written = 0;
    while (written < size) {
        // A write may be partial: if 100000 of 262144 bytes are taken, the next round writes the
        // remaining 162144 from offset 100000.
        const ssize_t count = ::write(self->m_descriptor, bytes + written, size_t(size - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return AVERROR(errno);
        if (count == 0)
            return AVERROR(EIO);
        written += int(count);
    }
    return written;
}

int64_t BlockFileOutput::seek(void *opaque, int64_t offset, int whence)
{
    auto *self = static_cast<BlockFileOutput *>(opaque);
    // A size query, answered without moving the file position.
    if (whence & AVSEEK_SIZE) {
        struct stat status {};
        return ::fstat(self->m_descriptor, &status) == 0 ? int64_t(status.st_size) : AVERROR(errno);
    }
    // AVSEEK_FORCE is FFmpeg's own flag and means nothing to lseek, so it is masked out.
    const off_t position = ::lseek(self->m_descriptor, off_t(offset), whence & ~AVSEEK_FORCE);
    return position < 0 ? AVERROR(errno) : int64_t(position);
}

} // namespace quedra
