// `quedra --headless --list` and `--export` as a script runs them: the real program over a data
// directory with an incident whose blocks come from the real segment writer and an upload queue.
#include "BlockMovies.h"

#include "storage/BlockNames.h"
#include "storage/IncidentStore.h"
#include "uploads/UploadQueueFile.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace quedra;

namespace {

// The exit code of -1 stands for a run that timed out or crashed. The tests expect 0 or 1, so such
// a run fails them all.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

} // namespace

// initTestCase fills one data directory, and each test then starts the program as a separate
// process on it. The tests share that directory, so none of them may change the incident or the
// queue the others expect.
class HeadlessIncidentsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void listShowsBlocksAndTheirUploadState();
    void exportWritesTheJoinedMovie_data();
    void exportWritesTheJoinedMovie();
    void exportFailures_data();
    void exportFailures();

private:
    Run quedra(const QStringList &arguments);

    QTemporaryDir m_dir;
    QString m_data;
    QString m_temporary;
    // The copy returned by the last store call. It must be refreshed after each added block, since
    // the upload jobs and the expected texts are taken from it.
    Incident m_incident;
};

void HeadlessIncidentsTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_data = m_dir.filePath(QStringLiteral("data"));
    m_temporary = m_dir.filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(m_temporary));
    IncidentStore store(m_data);
    m_incident = store.createIncident();
    for (int index = 1; index <= 2; ++index) {
        IncidentChunk chunk;
        chunk.id = QUuid::createUuid();
        chunk.index = index;
        chunk.fileName = chunkFileName(index);
        chunk.remoteName = chunkRemoteName(index, m_incident.startedAt);
        // Block 1 starts with the incident and block 2 two seconds later, so the two blocks of 2
        // seconds follow each other without a gap.
        chunk.startedAt = m_incident.startedAt.addSecs(2 * (index - 1));
        chunk.duration = 2;
        const QString path = store.chunkPath(chunk, m_incident.id);
        // Two blocks of 60 frames make the 120 frames that the export test counts.
        const QString failure = test::writeBlockMovie(path, {.frames = 60});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // The size can only be read once the movie has been written; before that QFileInfo would
        // report 0.
        chunk.byteCount = QFileInfo(path).size();
        m_incident = *store.addChunk(chunk, m_incident.id);
    }
    // The program under test is another process and sees only what is on disk, so pending writes
    // have to land before any test starts it.
    store.waitForPendingWrites();

    UploadJob uploaded;
    uploaded.id = QUuid::createUuid();
    uploaded.incidentID = m_incident.id;
    uploaded.chunkID = m_incident.chunks[0].id;
    uploaded.chunkIndex = 1;
    uploaded.folderName = m_incident.driveFolderName;
    uploaded.relativePath = uuidText(m_incident.id) + QStringLiteral("/bloque-0001.mov");
    uploaded.remoteName = m_incident.chunks[0].remoteName;
    uploaded.mimeType = QStringLiteral("video/quicktime");
    uploaded.createdAt = QDateTime::currentDateTimeUtc();
    uploaded.phase = UploadJob::Phase::done;
    // The second job starts as a copy and keeps the folder, type and creation time. Everything
    // that ties a job to its block is replaced: ID, chunk, index, path and remote name.
    UploadJob failing = uploaded;
    failing.id = QUuid::createUuid();
    failing.chunkID = m_incident.chunks[1].id;
    failing.chunkIndex = 2;
    failing.relativePath = uuidText(m_incident.id) + QStringLiteral("/bloque-0002.mov");
    failing.remoteName = m_incident.chunks[1].remoteName;
    // A waiting job that carries an error is what the list must show as failed, with this error as
    // its text.
    failing.phase = UploadJob::Phase::waiting;
    failing.attempts = 3;
    failing.lastError = QStringLiteral("Sin conexión a internet.");
    // save returns something that converts to true on failure, hence the negation.
    QVERIFY(!UploadQueueFile(m_data).save(UploadQueueState{std::nullopt, {}, {uploaded, failing}}));
}

// Runs the program to its end and collects its output. It inherits this process's environment with
// two changes: the data directory, and TMPDIR, so that an export without a target lands in a
// directory the test knows.
Run HeadlessIncidentsTest::quedra(const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUEDRA_DATA_DIR"), m_data);
    environment.insert(QStringLiteral("TMPDIR"), m_temporary);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(QUEDRA_BINARY), QStringList{QStringLiteral("--headless")} + arguments);
    Run run;
    // This is also false when the program could not be started. The second wait lets the killed
    // process end before QProcess is destroyed, and the caller gets the default exit code of -1.
    if (!process.waitForFinished(120'000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // QProcess gives a meaningful exit code only after a normal exit, so a crash is mapped to -1.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

void HeadlessIncidentsTest::listShowsBlocksAndTheirUploadState()
{
    const Run run = quedra({QStringLiteral("--list")});
    QCOMPARE(run.exitCode, 0);
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One heading, one summary and one line for each of the two blocks. The empty part after the
    // last newline has been dropped by the split.
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], uuidText(m_incident.id) + QStringLiteral("  ") + m_incident.driveFolderName + QStringLiteral("  (abierta)"));
    // Two blocks of 2 seconds add up to 00:04, and one finished job out of two gives the 1/2
    // checked next.
    QVERIFY2(lines[1].contains(QStringLiteral(" · 00:04 · 2 bloque(s) · ")), qPrintable(lines[1]));
    QVERIFY2(lines[1].endsWith(QStringLiteral(" · 1/2 en Google Drive")), qPrintable(lines[1]));
    QVERIFY2(lines[2].startsWith(QStringLiteral("  Bloque 1 ")) && lines[2].endsWith(QStringLiteral(" · en Google Drive")),
             qPrintable(lines[2]));
    QVERIFY2(lines[3].startsWith(QStringLiteral("  Bloque 2 "))
                 && lines[3].endsWith(QStringLiteral(" · falló: Sin conexión a internet.")),
             qPrintable(lines[3]));
}

void HeadlessIncidentsTest::exportWritesTheJoinedMovie_data()
{
    QTest::addColumn<bool>("chooseTarget");
    QTest::newRow("temporary directory") << false;
    QTest::newRow("--to") << true;
}

void HeadlessIncidentsTest::exportWritesTheJoinedMovie()
{
    QFETCH(bool, chooseTarget);
    // Without --to the movie is named after the incident's Drive folder and goes to the temporary
    // directory.
    const QString expected = chooseTarget ? m_dir.filePath(QStringLiteral("salida/elegido.mov"))
                                          : QDir(m_temporary).filePath(m_incident.driveFolderName + QStringLiteral(".mov"));
    QStringList arguments{QStringLiteral("--export"), uuidText(m_incident.id)};
    if (chooseTarget) {
        // The program does not make the target's directory: the "unwritable target" row expects an
        // export into a missing one to fail.
        QVERIFY(QDir().mkpath(QFileInfo(expected).absolutePath()));
        arguments << QStringLiteral("--to") << expected;
    }
    const Run run = quedra(arguments);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    // Standard output carries the path and nothing else, so a script can capture it; progress goes
    // to standard error.
    QCOMPARE(run.out, expected + QLatin1Char('\n'));
    QVERIFY2(run.err.contains(QStringLiteral("Exportando… 100 %")), qPrintable(run.err));
    const auto timeline = test::readTimeline(expected);
    QVERIFY(timeline);
    // All frames of both blocks are there, 2 × 60, and the single audio stream shows that the
    // sound was joined as well, not added as a second track.
    QCOMPARE(int(timeline->video.size()), 120);
    QCOMPARE(timeline->audioStreams, 1);
}

void HeadlessIncidentsTest::exportFailures_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("text");
    QTest::newRow("unknown incident") << QStringList{QStringLiteral("--export"), QStringLiteral("no-such-incident")}
                                      << "No hay ninguna incidencia no-such-incident.";
    QTest::newRow("unwritable target") << QStringList{QStringLiteral("--to"), QStringLiteral("/nonexistent/dir/x.mov")}
                                       << "No se pudo exportar el video: No such file or directory";
}

void HeadlessIncidentsTest::exportFailures()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, text);
    // A row without --export means the real incident, so the bad target is the only thing wrong
    // with that run.
    if (!arguments.contains(QStringLiteral("--export")))
        arguments << QStringLiteral("--export") << uuidText(m_incident.id);
    const Run run = quedra(arguments);
    QCOMPARE(run.exitCode, 1);
    // Only the end is compared, because progress lines may come before the message.
    QVERIFY2(run.err.trimmed().endsWith(text), qPrintable(run.err));
    QVERIFY(run.out.isEmpty());
}

QTEST_GUILESS_MAIN(HeadlessIncidentsTest)
#include "tst_headless_incidents.moc"
