/*
 * Checks a pool that lends out a fixed number of video frames and takes a frame's memory back once
 * its last holder lets go. An acquire without a timeout gives an empty optional when nothing is
 * free, while one with a timeout waits for a release. Each test builds its own pool, so the tests
 * share no state and can run in any order.
 */
#include "capture/PixelBufferPool.h"

#include <QtTest>

#include <thread>

using namespace quedra;

class PixelBufferPoolTest : public QObject {
    Q_OBJECT

private slots:
    void isBoundedAndReusesFrames()
    {
        PixelBufferPool pool(PixelFormat::i420, QSize(1080, 1920), 2);
        auto first = pool.acquire();
        auto second = pool.acquire();
        QVERIFY(first && second);
        QCOMPARE(first->size(), QSize(1080, 1920));
        QCOMPARE(first->format(), PixelFormat::i420);
        QVERIFY(first->data(0) != second->data(0));
        QVERIFY(!pool.acquire());
        QCOMPARE(pool.framesInUse(), 2);

        uint8_t *const firstPixels = first->data(0);
        VideoFrame copy = *first; // a copy keeps the frame out of the pool
        // Emptying the optional drops one reference only; copy still holds the same memory, so the
        // pool stays exhausted.
        first.reset();
        QVERIFY(!pool.acquire());
        copy = VideoFrame();
        auto again = pool.acquire();
        QVERIFY(again);
        // The other frame is still held by second, so the only memory the pool can hand out is the
        // block that first had.
        QCOMPARE(again->data(0), firstPixels);
    }

    void planesAreLaidOutForTheFormat_data()
    {
        QTest::addColumn<PixelFormat>("format");
        QTest::addColumn<int>("planes");
        QTest::newRow("I420") << PixelFormat::i420 << 3;
        QTest::newRow("NV12") << PixelFormat::nv12 << 2;
    }

    void planesAreLaidOutForTheFormat()
    {
        QFETCH(PixelFormat, format);
        QFETCH(int, planes);
        const QSize size(1080, 1920);
        PixelBufferPool pool(format, size, 1);
        auto frame = pool.acquire();
        QVERIFY(frame);
        QCOMPARE(frame->planeCount(), planes);
        QVERIFY(frame->stride(0) >= size.width());
        // Planes follow each other without a gap: the second starts stride(0) * 1920 bytes after
        // the first, counting whole strides and not the 1080 visible pixels.
        QCOMPARE(frame->data(1), frame->data(0) + std::ptrdiff_t(frame->stride(0)) * size.height());
        if (planes == 3)
            QCOMPARE(frame->data(2), frame->data(1) + std::ptrdiff_t(frame->stride(1)) * size.height() / 2);
        for (int plane = 0; plane < planes; ++plane)
            QCOMPARE(reinterpret_cast<quintptr>(frame->data(plane)) % 64, quintptr(0));
    }

    void waitingAcquireGetsAFrameReleasedElsewhere()
    {
        PixelBufferPool pool(PixelFormat::i420, QSize(64, 64), 1);
        auto held = pool.acquire();
        QVERIFY(held);
        // The thread takes over the only real reference, so the pool cannot be refilled before the
        // lambda overwrites its frame.
        std::thread releaser([frame = std::move(*held)]() mutable {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            frame = VideoFrame();
        });
        held.reset();
        const auto frame = pool.acquire(std::chrono::seconds(10));
        // Join before the check: a failing QVERIFY returns at once, and destroying a thread that
        // is still joinable ends the process.
        releaser.join();
        QVERIFY(frame);
    }

    void framesOutliveTheirPool()
    {
        std::optional<VideoFrame> frame;
        {
            PixelBufferPool pool(PixelFormat::i420, QSize(64, 64), 1);
            frame = pool.acquire();
        }
        QVERIFY(frame);
        std::fill_n(frame->data(0), 64, uint8_t(7)); // still valid memory (checked under ASan)
        frame.reset();
    }
};

QTEST_GUILESS_MAIN(PixelBufferPoolTest)
#include "tst_pixel_buffer_pool.moc"
