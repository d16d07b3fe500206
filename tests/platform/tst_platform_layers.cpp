/*
 * Checks that settings written through one JsonSettingsStore come back typed through another on
 * the same file, and that a SerialQueue runs its work one piece after another on a named thread.
 * The store tests work in a temporary directory and look at the file as well as at the store. The
 * queue test uses sync as a barrier behind the async work before it reads what that work wrote.
 */
#include "platform/KeyValueStore.h"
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
            // The length is explicit because the zero byte would otherwise end the array: 16 bytes
            // of JSON text, the zero, 0xff and the literal's own terminator make 19.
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
        // JSON has no byte type, so the bytes are kept inside an object, which tells them apart
        // from text on reading.
        QVERIFY(json.value("a.bytes").isObject());

        JsonSettingsStore reread(path);
        QCOMPARE(reread.value("a.bool").typeId(), QMetaType::Bool);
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
        SerialQueue queue(QStringLiteral("incident.store.io"));
        // Filled on the queue's thread without a lock, which holds only because the pieces run one
        // at a time and are read here after sync has returned.
        QList<int> order;
        QString threadName;
        for (int i = 0; i < 100; ++i)
            queue.async([&order, i] { order << i; });
        queue.sync([&] { threadName = QThread::currentThread()->objectName(); });
        QCOMPARE(order.size(), 100);
        // Each number is added once, so 100 sorted entries can only be 0 to 99 in order.
        QVERIFY(std::is_sorted(order.begin(), order.end()));
        QCOMPARE(threadName, QStringLiteral("incident.store.io"));

        // sync from the queue itself runs inline instead of dead-locking.
        std::atomic<bool> nested{false};
        queue.sync([&] { queue.sync([&] { nested = true; }); });
        QVERIFY(nested);
    }
};

QTEST_GUILESS_MAIN(PlatformLayersTest)
#include "tst_platform_layers.moc"
