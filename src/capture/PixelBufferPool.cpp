/*
 * Lends out frames whose storage returns to a free list when the last reference goes. The count of
 * frames in use and the free list sit in a shared state behind one mutex, and the deleter of each
 * lent frame holds a reference to that state. Acquiring takes storage from the list or allocates
 * it, while giving back refills the list and wakes one waiting caller.
 */
#include "capture/PixelBufferPool.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace quedra {

struct PixelBufferPool::State : std::enable_shared_from_this<State> {
    struct FreeDeleter {
        void operator()(uint8_t *bytes) const { std::free(bytes); }
    };
    using Storage = std::unique_ptr<uint8_t, FreeDeleter>;

    PixelFormat format;
    QSize frameSize;
    int capacity;

    std::mutex mutex;
    std::condition_variable returned;
    std::vector<Storage> freeStorage;
    int inUse = 0;

    // Under `mutex`: a frame over free or new storage whose release hands the storage back here.
    std::optional<VideoFrame> take()
    {
        // The limit counts frames lent out, not storage allocated. With a capacity of 6, the
        // seventh frame is refused until one comes back.
        if (inUse >= capacity)
            return std::nullopt;
        Storage storage;
        if (!freeStorage.empty()) {
            storage = std::move(freeStorage.back());
            freeStorage.pop_back();
        } else {
            storage.reset(static_cast<uint8_t *>(std::aligned_alloc(64, VideoFrame::storageSize(format, frameSize))));
            if (!storage)
                return std::nullopt;
        }
        // Counted only once storage is at hand, so a failed allocation does not use up a place.
        ++inUse;
        uint8_t *bytes = storage.release();
        // The deleter recycles the bytes instead of freeing them, and its captured state keeps
        // mutex and list alive after the pool is gone.
        std::shared_ptr<uint8_t> owner(bytes, [state = shared_from_this()](uint8_t *released) {
            state->giveBack(Storage(released));
        });
        return VideoFrame::overStorage(format, frameSize, bytes, std::move(owner));
    }

    void giveBack(Storage storage)
    {
        {
            std::lock_guard lock(mutex);
            freeStorage.push_back(std::move(storage));
            --inUse;
        }
        // Notified after the lock is released, so the woken thread does not run straight into a
        // held mutex.
        returned.notify_one();
    }
};

PixelBufferPool::PixelBufferPool(PixelFormat format, QSize frameSize, int capacity)
    : m_state(std::make_shared<State>())
{
    m_state->format = format;
    m_state->frameSize = frameSize;
    m_state->capacity = capacity;
}

PixelBufferPool::~PixelBufferPool() = default;

std::optional<VideoFrame> PixelBufferPool::acquire()
{
    std::lock_guard lock(m_state->mutex);
    return m_state->take();
}

std::optional<VideoFrame> PixelBufferPool::acquire(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_state->mutex);
    // The result of the wait is not needed: take() checks the limit again under the same lock and
    // returns nothing after a timeout.
    m_state->returned.wait_for(lock, timeout, [this] { return m_state->inUse < m_state->capacity; });
    return m_state->take();
}

PixelFormat PixelBufferPool::format() const { return m_state->format; }
QSize PixelBufferPool::frameSize() const { return m_state->frameSize; }
int PixelBufferPool::capacity() const { return m_state->capacity; }

int PixelBufferPool::framesInUse() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->inUse;
}

} // namespace quedra
