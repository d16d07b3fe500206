#include "platform/ThreadHop.h"

#include "Await.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QPointer>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <chrono>

using namespace quedra;
using namespace std::chrono_literals;
using quedra::test::await;

namespace {

// Opened from the caller's thread; the work on the other thread waits for it, so the work can
// only finish if the caller's event loop keeps turning while it waits for the answer.
class Gate : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void opened(int token);
};

} // namespace

class ThreadHopTest : public QObject {
    Q_OBJECT

    QThread worker;
    QPointer<QObject> context;
    Gate *gate = nullptr;

    // Asks the caller's event loop to open the gate, as soon as that loop runs again.
    void openFromTheCallerSoon(int token)
    {
        QTimer::singleShot(0, this, [gate = gate, token] {
            QMetaObject::invokeMethod(gate, [gate, token] { Q_EMIT gate->opened(token); }, Qt::QueuedConnection);
        });
    }

private Q_SLOTS:
    void initTestCase() { worker.setObjectName(QStringLiteral("hop.worker")); }

    void init()
    {
        worker.start();
        context = new QObject;
        context->moveToThread(&worker);
        gate = new Gate;
        gate->moveToThread(&worker);
    }

    void cleanup()
    {
        context->deleteLater();
        gate->deleteLater();
        worker.quit();
        worker.wait();
    }

    void plainCallableRunsOnTheContextThread()
    {
        QThread *const caller = QThread::currentThread();
        QThread *ranOn = nullptr;
        QThread *resumedOn = nullptr;
        const int answer = await([](QObject *context, QThread **ranOn, QThread **resumedOn) -> QCoro::Task<int> {
            const int value = co_await onThreadOf(context, [ranOn] {
                *ranOn = QThread::currentThread();
                return 42;
            });
            *resumedOn = QThread::currentThread();
            co_return value;
        }(context, &ranOn, &resumedOn));
        QCOMPARE(answer, 42);
        QCOMPARE(ranOn, &worker);
        QCOMPARE(resumedOn, caller);
    }

    // The work is a coroutine that waits on its thread for something only the caller's event
    // loop can do, and uses its captures after that wait.
    void coroutineWorkWaitsWithoutBlockingTheCaller()
    {
        QThread *const caller = QThread::currentThread();
        QThread *resumedOn = nullptr;
        openFromTheCallerSoon(7);
        const QString answer = await([](QObject *context, Gate *gate, QThread **resumedOn) -> QCoro::Task<QString> {
            const QString prefix = QStringLiteral("opened with ");
            const QString value = co_await onThreadOf(context, [gate, prefix]() -> QCoro::Task<QString> {
                const auto token = co_await qCoro(gate, &Gate::opened, 10s);
                if (!token)
                    co_return QStringLiteral("the caller's event loop never ran");
                co_return prefix + QString::number(*token) + QStringLiteral(" on ") + QThread::currentThread()->objectName();
            });
            *resumedOn = QThread::currentThread();
            co_return value;
        }(context, gate, &resumedOn));
        QCOMPARE(answer, QStringLiteral("opened with 7 on hop.worker"));
        QCOMPARE(resumedOn, caller);
    }

    void voidWorkIsAwaitedToItsEnd()
    {
        bool finished = false;
        openFromTheCallerSoon(1);
        await([](QObject *context, Gate *gate, bool *finished) -> QCoro::Task<> {
            co_await onThreadOf(context, [gate, finished]() -> QCoro::Task<> {
                co_await qCoro(gate, &Gate::opened, 10s);
                *finished = true;
            });
        }(context, gate, &finished));
        QVERIFY(finished);
    }

    // What the work captured is released exactly once (see the note on temporaries).
    void capturesAreReleasedOnce()
    {
        const QString original = QString::number(0x51DE5) + QStringLiteral(" on the heap");
        QString held = original;
        await([](QObject *context, QString value) -> QCoro::Task<> {
            auto work = [value]() -> QCoro::Task<int> { co_return int(value.size()); };
            const int size = co_await onThreadOf(context, std::move(work));
            Q_UNUSED(size);
        }(context, original));
        QVERIFY(!original.isDetached()); // still shared with `held`
        held.clear();
        QVERIFY(original.isDetached());
    }

    // A service on the caller's own thread: the work still runs after the caller has suspended.
    void contextOnTheCallersThread()
    {
        QObject local;
        QStringList order;
        const int answer = await([](QObject *context, QStringList *order) -> QCoro::Task<int> {
            QCoro::Task<int> hop = onThreadOf(context, [order]() -> QCoro::Task<int> {
                *order << QStringLiteral("work");
                co_await QCoro::sleepFor(0ms);
                co_return int(QThread::currentThread() == qApp->thread());
            });
            *order << QStringLiteral("caller");
            co_return co_await std::move(hop);
        }(&local, &order));
        QCOMPARE(answer, 1);
        QCOMPARE(order, (QStringList{"caller", "work"}));
    }
};

QTEST_GUILESS_MAIN(ThreadHopTest)

#include "tst_thread_hop.moc"
