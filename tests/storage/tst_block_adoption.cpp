// Block files that a writer left behind without closing them: killed mid-block, or stopped by a full
// disk. They are written by the real segment writer in a child process.
#include "storage/BlockNames.h"
#include "storage/IncidentCodec.h"
#include "storage/IncidentStore.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <memory>

using namespace quedra;

namespace {

const QDateTime kBlockStart(QDate(2026, 10, 16), QTime(18, 4, 7), Qt::UTC);

// Runs the writer child until it says "ready", then kills it. Empty on success, else what went wrong.
QString writeAndKill(const QString &path, int frames, const QString &startDate)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral(SEGMENT_WRITER_CHILD), {path, QString::number(frames), startDate});
    if (!child.waitForStarted())
        return QStringLiteral("the writer did not start");
    QByteArray said;
    while (!said.contains("ready\n") && child.waitForReadyRead(120'000))
        said += child.readAllStandardOutput();
    child.kill();
    child.waitForFinished();
    return said.contains("ready\n") ? QString() : QStringLiteral("the writer said: ") + QString::fromUtf8(said);
}

// Runs the writer child with a file size limit until it finishes the block; what it printed.
QString writeIntoFullDisk(const QString &path, int frames, qint64 limit)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral(SEGMENT_WRITER_CHILD),
                {path, QString::number(frames), kBlockStart.toString(Qt::ISODate), QString::number(limit)});
    if (!child.waitForFinished(300'000)) {
        child.kill();
        child.waitForFinished();
        return QStringLiteral("the writer did not end");
    }
    return QString::fromUtf8(child.readAllStandardOutput()).trimmed();
}

IncidentChunk storedChunk(qint64 index)
{
    return IncidentChunk{QUuid::createUuid(), index, chunkFileName(index), chunkRemoteName(index, kBlockStart),
                         kBlockStart, 60.0, 1234};
}

// An incident with block 1 recorded, saved in `base`; the store that made it is gone again.
Incident storedIncident(const QString &base)
{
    IncidentStore store(base);
    const Incident incident = store.createIncident();
    return *store.addChunk(storedChunk(1), incident.id);
}

QByteArray savedText(const QString &base, const QUuid &id)
{
    QFile file(IncidentStore::incidentsRootOf(base) + QLatin1Char('/') + uuidText(id) + QStringLiteral("/incident.json"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::optional<Incident> incidentOnDisk(IncidentStore &store, const QUuid &id)
{
    store.waitForPendingWrites();
    QFile file(store.incidentDirectory(id) + QStringLiteral("/incident.json"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return IncidentCodec::decode(file.readAll());
}

} // namespace

class BlockAdoptionTest : public QObject {
    Q_OBJECT

private slots:
    void killedBlockIsAdoptedWhenTheIncidentLoads_data()
    {
        QTest::addColumn<int>("framesAppended");
        QTest::addColumn<bool>("stamped");
        QTest::addColumn<int>("wholeFragments"); // of 2 s each; the one being filled dies with the writer
        // Read by readStored on another thread and handed over, as the app does at start, instead of by
        // the store's constructor.
        QTest::addColumn<bool>("readElsewhere");

        QTest::newRow("three whole fragments") << 200 << true << 3 << false;
        QTest::newRow("three whole fragments, read on another thread") << 200 << true << 3 << true;
        QTest::newRow("without the start stamp") << 70 << false << 1 << false;
        QTest::newRow("inside the first fragment: nothing whole") << 40 << true << 0 << false;
        QTest::newRow("nothing whole, read on another thread") << 40 << true << 0 << true;
    }

    void killedBlockIsAdoptedWhenTheIncidentLoads()
    {
        QFETCH(int, framesAppended);
        QFETCH(bool, stamped);
        QFETCH(int, wholeFragments);
        QFETCH(bool, readElsewhere);
        QTemporaryDir base;
        QVERIFY(base.isValid());
        const Incident before = storedIncident(base.path());
        const QString directory = base.filePath(QStringLiteral("Incidents/") + uuidText(before.id));
        // Block 2 was closed and lost; block 3 was being written when the process died.
        const QString path = directory + QStringLiteral("/bloque-0003.mov");
        const QString failure = writeAndKill(path, framesAppended, stamped ? kBlockStart.toString(Qt::ISODate) : QStringLiteral("-"));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const qint64 size = QFileInfo(path).size();
        const QDateTime lastWrite(QDate(2026, 10, 16), QTime(18, 30, 0), Qt::UTC);
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.setFileTime(lastWrite, QFileDevice::FileModificationTime));
        }

        std::unique_ptr<IncidentStore> opened;
        if (readElsewhere) {
            const QByteArray savedBefore = savedText(base.path(), before.id);
            opened = std::make_unique<IncidentStore>(base.path(), IncidentStore::ReadLater{});
            QVERIFY(opened->incidents().isEmpty());
            StoredIncidents stored = QtConcurrent::run(&IncidentStore::readStored, opened->incidentsRoot()).result();
            // Reading writes nothing: the adoption is saved by the store that takes it.
            QCOMPARE(savedText(base.path(), before.id), savedBefore);
            opened->takeStored(std::move(stored));
        } else {
            opened = std::make_unique<IncidentStore>(base.path());
        }
        IncidentStore &store = *opened;
        store.waitForPendingWrites();
        const Incident loaded = *store.incident(before.id);
        QCOMPARE(store.highestBlockNumberOnDisk(before.id), qint64(3));
        QCOMPARE(QFileInfo(path).size(), size); // adopted or not, the file stays as it was

        if (wholeFragments == 0) {
            QCOMPARE(loaded.chunks, before.chunks);
            QVERIFY(store.adoptedAtLoad().isEmpty());
            QCOMPARE(incidentOnDisk(store, before.id)->chunks, before.chunks);
            return;
        }
        QCOMPARE(loaded.chunks.size(), 2);
        const IncidentChunk adopted = loaded.chunks.last();
        QCOMPARE(adopted.index, 3);
        QCOMPARE(adopted.fileName, QStringLiteral("bloque-0003.mov"));
        QCOMPARE(adopted.duration, 2.0 * wholeFragments);
        QCOMPARE(adopted.byteCount, size);
        // Without the stamp, the block began its playable length before its last write.
        const QDateTime start = stamped ? kBlockStart : lastWrite.addSecs(-2 * wholeFragments);
        QCOMPARE(adopted.startedAt, start);
        QCOMPARE(adopted.remoteName, chunkRemoteName(3, start));
        QVERIFY(!adopted.id.isNull() && adopted.id != before.chunks.first().id);
        QCOMPARE(store.adoptedAtLoad().size(), 1);
        QCOMPARE(store.adoptedAtLoad().first().incidentID, before.id);
        QCOMPARE(store.adoptedAtLoad().first().chunk, adopted);
        QCOMPARE(incidentOnDisk(store, before.id)->chunks, loaded.chunks);

        // Adopted once: the next start finds it a chunk like any other.
        IncidentStore again(base.path());
        QVERIFY(again.adoptedAtLoad().isEmpty());
        QCOMPARE(again.incident(before.id)->chunks, loaded.chunks);
    }

    void blockCutByAFullDiskKeepsWhatWasWrittenWhole()
    {
        QTemporaryDir base;
        QVERIFY(base.isValid());
        IncidentStore store(base.path());
        const Incident incident = store.createIncident();
        const QString path = store.incidentDirectory(incident.id) + QStringLiteral("/bloque-0001.mov");

        // Room for a few fragments of the ten seconds the writer is given.
        const qint64 limit = 3 * 1024 * 1024;
        const QString said = writeIntoFullDisk(path, 300, limit);
        QCOMPARE(said, QStringLiteral("failed: File too large"));

        const auto adopted = store.adoptBlockFile(incident.id, path);
        QVERIFY(adopted);
        QCOMPARE(adopted->incidentID, incident.id);
        QCOMPARE(adopted->chunk.index, 1);
        QCOMPARE(adopted->chunk.startedAt, kBlockStart);
        QCOMPARE(adopted->chunk.byteCount, QFileInfo(path).size());
        QVERIFY(adopted->chunk.byteCount <= limit);
        const double duration = adopted->chunk.duration;
        QVERIFY2(duration >= 2.0 && duration < 10.0 && std::fmod(duration, 2.0) == 0, qPrintable(QString::number(duration)));
        QCOMPARE(store.incident(incident.id)->chunks, QList<IncidentChunk>{adopted->chunk});
        QCOMPARE(incidentOnDisk(store, incident.id)->chunks, QList<IncidentChunk>{adopted->chunk});

        // A file already recorded, or one outside the incident, is not adopted again.
        QVERIFY(!store.adoptBlockFile(incident.id, path));
        QVERIFY(QFile::copy(path, base.filePath(QStringLiteral("bloque-0002.mov"))));
        QVERIFY(!store.adoptBlockFile(incident.id, base.filePath(QStringLiteral("bloque-0002.mov"))));
        QVERIFY(!store.adoptBlockFile(QUuid::createUuid(), path));
    }
};

QTEST_GUILESS_MAIN(BlockAdoptionTest)
#include "tst_block_adoption.moc"
