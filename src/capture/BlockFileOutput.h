#pragma once

#include <QString>

#include <memory>

struct AVIOContext;

namespace quedra {

// A block's file as the muxer's output, through a descriptor of our own: each finished fragment is synced
// to stable storage (fdatasync) before it counts as final, which FFmpeg's own file output cannot do.
class BlockFileOutput {
public:
    // Creates (or empties) the file. Nothing with an FFmpeg error code in `error` when it cannot.
    static std::unique_ptr<BlockFileOutput> create(const QString &path, int *error);

    // Frees the context and closes the descriptor without syncing (a block given up).
    ~BlockFileOutput();
    BlockFileOutput(const BlockFileOutput &) = delete;
    BlockFileOutput &operator=(const BlockFileOutput &) = delete;

    // For AVFormatContext::pb, with AVFMT_FLAG_CUSTOM_IO: the muxer never closes it.
    AVIOContext *context() const { return m_context; }

    // Writes out what the context holds and syncs it, and the first time the directory that holds the
    // file (so that its entry survives too). 0, or an FFmpeg error code.
    int sync();
    // sync(), then closes the descriptor. 0, or an FFmpeg error code.
    int close();

private:
    BlockFileOutput(QString path, int descriptor);
    static int writePacket(void *opaque, uint8_t *bytes, int size);
    static int64_t seek(void *opaque, int64_t offset, int whence);

    QString m_path;
    int m_descriptor = -1;
    AVIOContext *m_context = nullptr;
    bool m_directorySynced = false;
};

} // namespace quedra
