#include "storage/Incident.h"
#include "uploads/UploadQueueFile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace quedra;

namespace {

UploadJob plainJob()
{
    UploadJob job;
    job.id = QUuid::createUuid();
    job.kind = UploadJob::Kind::locationLog;
    job.incidentID = QUuid::createUuid();
    job.folderName = QStringLiteral("Incidente 2026-10-16T12-00-00+0000");
    job.relativePath = uuidText(job.incidentID) + QStringLiteral("/ubicaciones.csv");
    job.remoteName = QStringLiteral("ubicaciones.csv");
    job.mimeType = QStringLiteral("text/csv");
    job.createdAt = QDateTime(QDate(2026, 10, 16), QTime(18, 0, 1), Qt::UTC);
    return job;
}

UploadJob fullJob()
{
    UploadJob job = plainJob();
    job.kind = UploadJob::Kind::videoChunk;
    job.chunkID = QUuid::createUuid();
    job.chunkIndex = 12;
    job.remoteName = QStringLiteral("bloque-0012_2026-10-16T12-00-00-0600.mov");
    job.mimeType = QStringLiteral("video/quicktime");
    job.phase = UploadJob::Phase::transferring;
    job.sessionURL = QUrl(QStringLiteral("http://127.0.0.1:9/upload/drive/v3/files?uploadType=resumable&upload_id=a%2Bb"));
    job.sessionSize = 52428800123LL;
    job.needsStatusQuery = true;
    job.remoteFileID = QStringLiteral("1AbC");
    job.attempts = 3;
    job.notBefore = QDateTime(QDate(2026, 10, 16), QTime(18, 5), Qt::UTC);
    job.lastError = QStringLiteral("Sin conexión.");
    job.backgroundTaskID = 77;
    job.contentChanged = true;
    job.uploadedAt = QDateTime(QDate(2026, 10, 16), QTime(18, 6), Qt::UTC);
    return job;
}

QJsonObject jsonOf(const UploadQueueState &state)
{
    return QJsonDocument::fromJson(UploadQueueCodec::encode(state)).object();
}

} // namespace

class UploadQueueFileTest : public QObject {
    Q_OBJECT
private slots:
    void absentOptionalsAreLeftOut()
    {
        UploadQueueState state;
        state.jobs << plainJob();
        const QJsonObject json = jsonOf(state);
        QVERIFY(!json.contains("rootFolderID"));
        QCOMPARE(json.value("incidentFolders").toArray(), QJsonArray());
        QStringList keys = json.value("jobs").toArray().first().toObject().keys();
        keys.sort();
        QStringList expected{"id", "kind", "incidentID", "folderName", "relativePath", "remoteName", "mimeType",
                             "createdAt", "phase", "needsStatusQuery", "attempts", "contentChanged"};
        expected.sort();
        QCOMPARE(keys, expected);
        const auto decoded = UploadQueueCodec::decode(UploadQueueCodec::encode(state));
        QVERIFY(decoded);
        QVERIFY(!decoded->rootFolderID);
        QCOMPARE(decoded->jobs, state.jobs);
    }

    void everythingRoundTripsExceptFractionsOfSeconds()
    {
        UploadQueueState state;
        state.rootFolderID = QStringLiteral("root-1");
        const QUuid first = QUuid::createUuid();
        const QUuid second = QUuid::createUuid();
        state.incidentFolders.insert(first, QStringLiteral("folder-a"));
        state.incidentFolders.insert(second, QStringLiteral("folder-b"));
        UploadJob job = fullJob();
        job.createdAt = job.createdAt.addMSecs(999);
        state.jobs << job << plainJob();

        const QJsonObject json = jsonOf(state);
        const QJsonArray folders = json.value("incidentFolders").toArray();
        QCOMPARE(folders.size(), 4);
        QVERIFY((folders.at(0).toString() == uuidText(first) && folders.at(1).toString() == "folder-a")
                || (folders.at(0).toString() == uuidText(second) && folders.at(1).toString() == "folder-b"));
        const QJsonObject written = json.value("jobs").toArray().first().toObject();
        QCOMPARE(written.value("createdAt").toString(), QStringLiteral("2026-10-16T18:00:01Z"));
        QCOMPARE(written.value("kind").toString(), QStringLiteral("videoChunk"));
        QCOMPARE(written.value("phase").toString(), QStringLiteral("transferring"));
        QCOMPARE(written.value("id").toString(), uuidText(job.id));

        QTemporaryDir dir;
        UploadQueueFile file(dir.path());
        file.save(state);
        QCOMPARE(QFile(file.path()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());
        const UploadQueueState reread = UploadQueueFile(dir.path()).loadQueueState();
        UploadQueueState expected = state;
        expected.jobs[0].createdAt = QDateTime(QDate(2026, 10, 16), QTime(18, 0, 1), Qt::UTC);
        QCOMPARE(reread, expected);
    }

    void anyDefectGivesTheEmptyQueueAndKeepsTheFile_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value"); // undefined = remove the key
        QTest::newRow("unknown phase") << "phase" << QJsonValue("uploading");
        QTest::newRow("unknown kind") << "kind" << QJsonValue("photo");
        QTest::newRow("missing createdAt") << "createdAt" << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("missing attempts") << "attempts" << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("date with fraction") << "createdAt" << QJsonValue("2026-10-16T18:00:01.5Z");
        QTest::newRow("attempts as text") << "attempts" << QJsonValue("3");
        QTest::newRow("bad uuid") << "id" << QJsonValue("not-a-uuid");
        QTest::newRow("bad session url") << "sessionURL" << QJsonValue("::not a url");
    }
    void anyDefectGivesTheEmptyQueueAndKeepsTheFile()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        UploadQueueState state;
        state.rootFolderID = QStringLiteral("root-1");
        state.jobs << fullJob() << plainJob();
        QJsonObject json = jsonOf(state);
        QJsonArray jobs = json.value("jobs").toArray();
        QJsonObject second = jobs.at(1).toObject();
        if (value.isUndefined())
            second.remove(key);
        else
            second.insert(key, value);
        jobs.replace(1, second);
        json.insert("jobs", jobs);
        const QByteArray bytes = QJsonDocument(json).toJson();

        QTemporaryDir dir;
        UploadQueueFile file(dir.path());
        QFile raw(file.path());
        QVERIFY(raw.open(QIODevice::WriteOnly));
        raw.write(bytes);
        raw.close();
        QCOMPARE(file.loadQueueState(), UploadQueueState{});
        QVERIFY(raw.open(QIODevice::ReadOnly));
        QCOMPARE(raw.readAll(), bytes);
    }

    void unreadableFilesGiveTheEmptyQueue()
    {
        for (const QByteArray &bytes : {QByteArray("{\"jobs\": ["), QByteArray("[]"), QByteArray(""),
                                        QByteArray(R"({"incidentFolders":["x"],"jobs":[]})")})
            QCOMPARE(UploadQueueCodec::decode(bytes).has_value(), false);
        QTemporaryDir dir;
        QCOMPARE(UploadQueueFile(dir.path()).loadQueueState(), UploadQueueState{});
    }
};

QTEST_GUILESS_MAIN(UploadQueueFileTest)
#include "tst_upload_queue_file.moc"
