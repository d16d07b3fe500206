/*
 * Checks that a OneShot lets exactly one fire() call return true, first with repeated calls on one
 * thread, then with four threads at once. The race gets a new guard in each round, because one
 * that has fired can't be won again.
 */
#include "account/OneShot.h"

#include <QTest>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

using namespace quedra;

class OneShotTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void onlyTheFirstCallerFires()
    {
        OneShot guard;
        QVERIFY(!guard.hasFired());
        QVERIFY(guard.fire());
        QVERIFY(guard.hasFired());
        QVERIFY(!guard.fire());
    }

    // A start failure and a completion racing on different threads: exactly one of them wins,
    // however often they race.
    void racingCallersFireOnce()
    {
        constexpr int rounds = 200;
        constexpr int racers = 4;
        for (int round = 0; round < rounds; ++round) {
            OneShot guard;
            std::atomic<int> winners = 0;
            // Holds each thread until all four have arrived, so the fire() calls overlap instead
            // of following the order in which the threads started.
            std::latch start(racers);
            std::vector<std::thread> threads;
            for (int i = 0; i < racers; ++i) {
                threads.emplace_back([&] {
                    start.arrive_and_wait();
                    if (guard.fire())
                        ++winners;
                });
            }
            for (std::thread &thread : threads)
                thread.join();
            QCOMPARE(winners.load(), 1);
        }
    }
};

QTEST_GUILESS_MAIN(OneShotTest)
#include "tst_oneshot.moc"
