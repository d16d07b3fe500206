/*
 * Tests three platform pieces without a bus or a real display: the JSON settings store, the serial
 * work queue and the screen wrapper that remembers the user's brightness. The brightness cases
 * join two of them, since the wrapper keeps the user's level in a store under kUserLevelKey. An
 * InMemoryScreen stands for the display, and writing to it directly plays the user changing the
 * level behind the wrapper's back.
 */
#include "platform/KeyValueStore.h"
#include "platform/RememberedBrightnessScreen.h"
#include "platform/SerialQueue.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>

using namespace quedra;

class PlatformLayersTest : public QObject {
    Q_OBJECT
private slots:
    void valuesKeepTheirTypeAcrossInstances()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.json");
        {
            JsonSettingsStore store(path);
            store.setValue("a.bool", true);
            store.setValue("a.int", 600);
            store.setValue("a.double", 2.5);
            store.setValue("a.text", QStringLiteral("best"));
            // The length of 19 is 16 bytes of JSON text, the NUL, 0xff and the literal's own
            // closing NUL. Without it the array would stop at the first NUL and the case would not
            // cover binary data.
            store.setValue("a.bytes", QByteArray("{\"phase\":\"idle\"}\0\xff", 19));
            store.setValue("a.gone", 1);
            store.remove("a.gone");
        }
        // The file itself keeps JSON types, so another process reads them back typed.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
        QVERIFY(json.value("a.bool").isBool());
        QCOMPARE(json.value("a.int").toDouble(), 600.0);
        QCOMPARE(json.value("a.double").toDouble(), 2.5);
        QVERIFY(json.value("a.text").isString());
        // A JSON string cannot carry arbitrary bytes, so they are stored as an object, which also
        // tells them from text when read back.
        QVERIFY(json.value("a.bytes").isObject());

        JsonSettingsStore reread(path);
        QCOMPARE(reread.value("a.bool").typeId(), QMetaType::Bool);
        // Compared by value and not by type: JSON has a single number type, so a whole number need
        // not come back as an int.
        QCOMPARE(reread.value("a.int").toInt(), 600);
        QCOMPARE(reread.value("a.double").typeId(), QMetaType::Double);
        QCOMPARE(reread.value("a.text").typeId(), QMetaType::QString);
        QCOMPARE(reread.value("a.bytes"), QVariant(QByteArray("{\"phase\":\"idle\"}\0\xff", 19)));
        QVERIFY(!reread.value("a.gone").isValid());
        QVERIFY(!reread.contains("a.gone"));
    }

    void aCorruptFileReadsAsEmptyAndIsNotDeleted()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.json");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{ not json");
        file.close();
        JsonSettingsStore store(path);
        QVERIFY(!store.value("settings.showTimestamp").isValid());
        QVERIFY(QFile::exists(path));
    }

    void queueRunsWorkInOrderOnItsNamedThread()
    {
        // The list has no lock. The jobs run one after another on the queue's thread, and the test
        // reads the list only after sync() has returned.
        SerialQueue queue(QStringLiteral("incident.store.io"));
        QList<int> order;
        QString threadName;
        for (int i = 0; i < 100; ++i)
            queue.async([&order, i] { order << i; });
        // Besides fetching the name, this is the barrier: it returns after the 100 jobs queued
        // before it, which hold references to the local list.
        queue.sync([&] { threadName = QThread::currentThread()->objectName(); });
        QCOMPARE(order.size(), 100);
        // With 100 entries from the values 0 to 99, sorted means that they ran exactly in the
        // order they were queued.
        QVERIFY(std::is_sorted(order.begin(), order.end()));
        QCOMPARE(threadName, QStringLiteral("incident.store.io"));

        // sync from the queue itself runs inline instead of dead-locking.
        std::atomic<bool> nested{false};
        queue.sync([&] { queue.sync([&] { nested = true; }); });
        QVERIFY(nested);
    }

    // The user's level is kept (in the store, for the next run) exactly while the app has the
    // display at another one, and only what the display showed before the app's first change.
    void theUsersBrightnessIsKeptWhileTheAppHasTheDisplay()
    {
        QTemporaryDir dir;
        JsonSettingsStore store(dir.filePath("settings.json"));
        auto inner = std::make_unique<InMemoryScreen>(true, 0.3);
        // The reference is taken before the move, because the wrapper then owns the screen; it
        // stays valid as long as the wrapper lives.
        InMemoryScreen &display = *inner;
        RememberedBrightnessScreen screen(std::move(inner), store);
        const auto kept = [&] { return store.value(RememberedBrightnessScreen::kUserLevelKey); };

        QVERIFY(!kept().isValid());
        screen.setBrightness(0);
        QCOMPARE(display.brightness(), std::optional<double>(0.0));
        QCOMPARE(kept().toDouble(), 0.3);
        // While darkened, the wrapper reports the user's 0.3 and not the 0 on the display. A
        // caller that saves this reading and sets it later therefore restores the right level.
        QCOMPARE(screen.brightness(), std::optional<double>(0.3));
        screen.setBrightness(0); // darkened again: the 0 on the display is the app's
        QCOMPARE(kept().toDouble(), 0.3);
        screen.setBrightness(0.3); // given back by the lock mode
        QVERIFY(!kept().isValid());
        QCOMPARE(display.brightness(), std::optional<double>(0.3));

        // The user changed it meanwhile; leaving the app while dark gives that one back.
        display.setBrightness(0.8);
        screen.setBrightness(0);
        screen.giveBack();
        QCOMPARE(display.brightness(), std::optional<double>(0.8));
        QVERIFY(!kept().isValid());
        // Nothing is kept any more, so a second call must leave the display alone.
        screen.giveBack();
        QCOMPARE(display.brightness(), std::optional<double>(0.8));

        // Setting the level the display already shows changes nothing of the user's.
        screen.setBrightness(0.8);
        QVERIFY(!kept().isValid());

        // Leaving for good: the lock mode can no longer darken the display on the way out.
        screen.setBrightness(0);
        screen.giveBackForGood();
        QCOMPARE(display.brightness(), std::optional<double>(0.8));
        screen.setBrightness(0);
        QCOMPARE(display.brightness(), std::optional<double>(0.8));
        QVERIFY(!kept().isValid());
    }

    // The display starts at 0.0 in every row, so an expected 0.0 means that the stored value was
    // refused and nothing was set. The whole number has its own row because a level of 1 may be
    // read back as something other than a double.
    void aLevelKeptByAnEarlierRunIsGivenBackAtTheStart_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<double>("expected");
        QTest::newRow("a fraction") << QVariant(0.3) << 0.3;
        QTest::newRow("full, stored as a whole number") << QVariant(1) << 1.0;
        QTest::newRow("not a level: the display stays") << QVariant(QStringLiteral("bright")) << 0.0;
        QTest::newRow("out of range: the display stays") << QVariant(7.5) << 0.0;
    }
    void aLevelKeptByAnEarlierRunIsGivenBackAtTheStart()
    {
        QFETCH(QVariant, stored);
        QFETCH(double, expected);
        QTemporaryDir dir;
        {
            JsonSettingsStore earlier(dir.filePath("settings.json"));
            earlier.setValue(RememberedBrightnessScreen::kUserLevelKey, stored);
        }
        JsonSettingsStore store(dir.filePath("settings.json"));
        // The earlier run was killed with the display dark.
        auto inner = std::make_unique<InMemoryScreen>(true, 0.0);
        InMemoryScreen &display = *inner;
        // Construction alone gives the level back; no other call is needed.
        RememberedBrightnessScreen screen(std::move(inner), store);
        QCOMPARE(display.brightness(), std::optional<double>(expected));
        QCOMPARE(screen.brightness(), std::optional<double>(expected));
        // The key goes in every row, so a value that is not a level is dropped as well and does
        // not come up again at the next start.
        QVERIFY(!store.contains(RememberedBrightnessScreen::kUserLevelKey));
    }

    void withoutADisplayNothingIsKept()
    {
        QTemporaryDir dir;
        JsonSettingsStore store(dir.filePath("settings.json"));
        // A screen made with false has no brightness to read, so there is no user level to
        // remember. The result is nullopt, which callers can tell from a dark display's 0.0.
        RememberedBrightnessScreen screen(std::make_unique<InMemoryScreen>(false), store);
        screen.setBrightness(0);
        QCOMPARE(screen.brightness(), std::nullopt);
        QVERIFY(!store.contains(RememberedBrightnessScreen::kUserLevelKey));
    }
};

QTEST_GUILESS_MAIN(PlatformLayersTest)
#include "tst_platform_layers.moc"
