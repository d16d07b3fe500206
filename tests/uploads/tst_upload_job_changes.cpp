/*
 * Checks the state changes of an upload job and the temporary files that hold the unsent part of a
 * source file. The job tests start from a job with a session already under way, apply one or more
 * transitions with an explicit time, and compare the fields left behind. The file tests write real
 * files in a temporary directory and read the result back. No test contacts a server.
 */
#include "uploads/UploadJobChanges.h"
#include "uploads/UploadParts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace quedra;
using namespace quedra::UploadJobChanges;

namespace {

// Fills the fields that the transitions clear or rewrite with non-default values, so a test can
// tell a field that was reset from one that was never set.
UploadJob sessionJob(UploadJob::Kind kind)
{
    UploadJob job;
    job.id = QUuid::createUuid();
    job.kind = kind;
    job.sessionURL = QUrl("http://127.0.0.1:1/upload?upload_id=x");
    job.sessionSize = 1000;
    job.needsStatusQuery = true;
    job.attempts = 4;
    job.notBefore = QDateTime::currentDateTimeUtc();
    job.lastError = QStringLiteral("Sin conexión.");
    job.backgroundTaskID = 9;
    job.remoteFileID = QStringLiteral("old-id");
    return job;
}

} // namespace

class UploadJobChangesTest : public QObject {
    Q_OBJECT
private slots:
    void backoffDoublesFromTenSecondsToTenMinutes()
    {
        // The wait is 10 * 2^(attempts - 1) seconds, capped at 600: attempt 6 gives 320, and
        // attempt 7 would give 640 but stays at 600.
        const QList<qint64> expected{10, 20, 40, 80, 160, 320, 600, 600, 600};
        for (int attempts = 1; attempts <= expected.size(); ++attempts)
            QCOMPARE(backoffSeconds(attempts), expected.at(attempts - 1));
        const QDateTime now(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
        UploadJob job = sessionJob(UploadJob::Kind::videoChunk);
        // The failure is counted before the wait is worked out: 6 becomes 7, which gives 600
        // seconds. Using the old count would give 320.
        job.attempts = 6;
        recordFailure(job, QStringLiteral("x"), now);
        QCOMPARE(job.attempts, 7);
        QCOMPARE(job.notBefore, now.addSecs(600));
        QVERIFY(!job.backgroundTaskID);
        QVERIFY(job.sessionURL.has_value()); // the session is kept for a status query
    }

    void uploadedRouteLogThatChangedMeanwhileGoesAgain()
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        UploadJob log = sessionJob(UploadJob::Kind::locationLog);
        // The flag sends a finished log back to waiting. It must be cleared in the same step, or
        // the next completion would queue the log yet again.
        log.contentChanged = true;
        markUploaded(log, std::nullopt, now);
        QCOMPARE(log.phase, UploadJob::Phase::waiting);
        QVERIFY(!log.contentChanged);
        QCOMPARE(log.remoteFileID, QStringLiteral("old-id")); // a completion without an id keeps the old one
        QVERIFY(!log.sessionURL && !log.sessionSize && !log.needsStatusQuery);
        QCOMPARE(log.attempts, 0);
        QVERIFY(!log.lastError && !log.notBefore);
        QCOMPARE(log.uploadedAt, now);

        UploadJob block = sessionJob(UploadJob::Kind::videoChunk);
        block.contentChanged = true; // means nothing for a block
        markUploaded(block, QStringLiteral("new-id"), now);
        QCOMPARE(block.phase, UploadJob::Phase::done);
        QCOMPARE(block.remoteFileID, QStringLiteral("new-id"));
    }

    void offlineKeepsAttemptsAndAsksTheSessionNextTime()
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        UploadJob job = sessionJob(UploadJob::Kind::videoChunk);
        job.needsStatusQuery = false;
        markOffline(job, now);
        QCOMPARE(job.attempts, 4);
        QVERIFY(job.needsStatusQuery);
        QCOMPARE(job.notBefore, now.addSecs(5));
        QCOMPARE(job.lastError, QStringLiteral("Sin conexión."));
        // The call above left the status query flag set, so the second markOffline has to turn it
        // off itself or find it already cleared with the session.
        clearSession(job);
        markOffline(job, now);
        QVERIFY(!job.needsStatusQuery); // nothing to ask without a session
    }

    void remainderHoldsOnlyTheMissingTail_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("offset");
        QTest::newRow("600 of 1000") << qint64(1000) << qint64(600);
        // The tail is 9437198 bytes, two full 4 MiB blocks and a shorter third, and the odd offset
        // keeps reads off block boundaries in the source.
        QTest::newRow("spans 4 MiB blocks") << qint64(9 * 1024 * 1024 + 17) << qint64(3);
        // Nothing is missing here, yet a part must still be made, and it must be empty.
        QTest::newRow("at the end") << qint64(1000) << qint64(1000);
    }
    void remainderHoldsOnlyTheMissingTail()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, offset);
        QTemporaryDir dir;
        QByteArray bytes(size, Qt::Uninitialized);
        // The pattern repeats every 253 bytes, which does not divide 4 MiB, so a repeated or
        // swapped block would show up in the comparison.
        for (qint64 i = 0; i < size; ++i)
            bytes[i] = char(i * 31 % 253);
        const QString source = dir.filePath("bloque-0001.mov");
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Closing flushes the buffered bytes, which must be on disk before the source is read
        // again by its path.
        file.close();

        UploadParts parts(dir.path());
        const QUuid job = QUuid::createUuid();
        // A stale part from an earlier attempt is replaced.
        QDir().mkpath(parts.directory());
        QFile stale(parts.remainderPath(job));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        // With the offset at the end, these five bytes would survive unless the old part is
        // truncated or removed.
        stale.write("stale");
        stale.close();
        const Result<QString> part = parts.makeRemainderFile(source, offset, job);
        QVERIFY(part.ok());
        QCOMPARE(*part, parts.remainderPath(job));
        QFile result(*part);
        QVERIFY(result.open(QIODevice::ReadOnly));
        QCOMPARE(result.readAll(), bytes.mid(offset));
        parts.removeTemporaryFiles(job);
        QVERIFY(!QFile::exists(*part));
    }

    void offsetZeroSendsTheSourceAndAMissingSourceFails()
    {
        QTemporaryDir dir;
        UploadParts parts(dir.path());
        const QUuid job = QUuid::createUuid();
        // The source was never created, so offset 0 must hand back its path without opening it.
        const Result<QString> whole = parts.makeRemainderFile(dir.filePath("a.mov"), 0, job);
        QCOMPARE(*whole, dir.filePath("a.mov"));
        QVERIFY(!QFile::exists(parts.remainderPath(job)));
        const Result<QString> missing = parts.makeRemainderFile(dir.filePath("gone.mov"), 10, job);
        QVERIFY(!missing.ok());
        QVERIFY(!missing.failure().description().isEmpty());
    }
};

// Runs the slots without a GUI application. The moc file is included below because the Q_OBJECT
// class is defined in this source file.
QTEST_GUILESS_MAIN(UploadJobChangesTest)
#include "tst_upload_job_changes.moc"
