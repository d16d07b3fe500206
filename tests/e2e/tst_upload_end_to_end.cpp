// The upload road with real processes on 127.0.0.1: the app (headless), the transfer agent it
// starts, and the Drive emulator. Each test records a short incident with the synthetic cameras
// and follows its blocks into Drive.
#include "EndToEndRig.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTest>

#include <algorithm>
#include <csignal>

using quedra::test::EndToEndRig;
using quedra::test::uploadsLine;
using quedra::test::sha256Hex;

namespace {

const QString kFolderMimeType = QStringLiteral("application/vnd.google-apps.folder");
const QString kRootFolderName = QStringLiteral("Quedra by Tolvane");

QStringList recordArguments(int seconds)
{
    return {QStringLiteral("--headless"), QStringLiteral("--record-for"), QString::number(seconds),
            QStringLiteral("--nmea"), QStringLiteral(QUEDRA_E2E_DATA "/route.nmea"),
            QStringLiteral("--upload-wait"), QStringLiteral("90")};
}

const QStringList kUploadOnly{QStringLiteral("--headless"), QStringLiteral("--upload-wait"), QStringLiteral("90")};

QList<QJsonObject> filesIn(const QJsonObject &state, const QString &name, const QString &parent)
{
    QList<QJsonObject> found;
    for (const QJsonValue &value : state.value(QStringLiteral("files")).toArray()) {
        const QJsonObject file = value.toObject();
        if (file.value(QStringLiteral("name")).toString() == name
            && file.value(QStringLiteral("parents")).toArray().contains(parent))
            found.append(file);
    }
    return found;
}

QJsonObject jobOfKind(const QJsonArray &jobs, const QString &kind)
{
    for (const QJsonValue &job : jobs) {
        if (job[QStringLiteral("kind")].toString() == kind)
            return job.toObject();
    }
    return {};
}

QJsonObject sessionOfFile(const QJsonObject &state, const QString &fileID)
{
    for (const QJsonValue &session : state.value(QStringLiteral("sessions")).toArray()) {
        if (session[QStringLiteral("fileId")].toString() == fileID && session[QStringLiteral("completed")].toBool())
            return session.toObject();
    }
    return {};
}

} // namespace

class UploadEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void recordedIncidentArrivesWhole();
    void cutTransferResumesWithTheTail();
    void appKilledDuringTransfer();
    void agentKilledDuringTransfer();
    void blockedReasonsInTheirOrder();

private:
    // Empty when every job is done and its file sits once in its folder with the local bytes.
    QString driveMatchesLocalFiles();
    // Empty when no session received a byte twice.
    QString nothingSentTwice();
    bool everySessionHoldsItsBody();
    QString fileID(const QString &kind);
    qint64 localSize(const QString &kind);

    std::unique_ptr<EndToEndRig> m_rig;
};

void UploadEndToEndTest::init()
{
    m_rig = std::make_unique<EndToEndRig>();
    const QString failure = m_rig->start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));    // These follow closed blocks along the upload road, request by request; the open block's
    // streaming, which sends some of those bytes while recording, has tests of its own.
    QVERIFY(m_rig->setUploadWhileRecording(false));
}

void UploadEndToEndTest::cleanup()
{
    m_rig.reset();
}

QString UploadEndToEndTest::driveMatchesLocalFiles()
{
    const QJsonArray jobs = m_rig->jobs();
    if (jobs.isEmpty())
        return QStringLiteral("the queue is empty");
    const QJsonObject state = m_rig->emulator().state();
    const auto roots = filesIn(state, kRootFolderName, state.value(QStringLiteral("rootId")).toString());
    if (roots.size() != 1 || roots.first().value(QStringLiteral("mimeType")).toString() != kFolderMimeType)
        return QStringLiteral("%1 root folders").arg(roots.size());
    const QString rootID = roots.first().value(QStringLiteral("id")).toString();
    for (const QJsonValue &value : jobs) {
        const QJsonObject job = value.toObject();
        const QString remoteName = job[QStringLiteral("remoteName")].toString();
        if (job[QStringLiteral("phase")].toString() != QLatin1String("done"))
            return QStringLiteral("%1 is %2").arg(remoteName, job[QStringLiteral("phase")].toString());
        const auto folders = filesIn(state, job[QStringLiteral("folderName")].toString(), rootID);
        if (folders.size() != 1)
            return QStringLiteral("%1 folders named %2").arg(folders.size()).arg(job[QStringLiteral("folderName")].toString());
        const auto files = filesIn(state, remoteName, folders.first().value(QStringLiteral("id")).toString());
        if (files.size() != 1)
            return QStringLiteral("%1 files named %2").arg(files.size()).arg(remoteName);
        const QString local = m_rig->incidentsDirectory() + QLatin1Char('/') + job[QStringLiteral("relativePath")].toString();
        const QByteArray expected = sha256Hex(local);
        if (expected.isEmpty() || files.first().value(QStringLiteral("sha256")).toString().toLatin1() != expected)
            return QStringLiteral("%1 differs from %2").arg(remoteName, local);
    }
    return {};
}

QString UploadEndToEndTest::nothingSentTwice()
{
    for (const QJsonValue &session : m_rig->emulator().state().value(QStringLiteral("sessions")).toArray()) {
        if (session[QStringLiteral("bodyBytes")].toInteger() != session[QStringLiteral("received")].toInteger())
            return QStringLiteral("session %1 received %2 bytes for %3")
                .arg(session[QStringLiteral("id")].toString())
                .arg(session[QStringLiteral("bodyBytes")].toInteger())
                .arg(session[QStringLiteral("received")].toInteger());
    }
    return {};
}

bool UploadEndToEndTest::everySessionHoldsItsBody()
{
    const QJsonArray sessions = m_rig->emulator().state().value(QStringLiteral("sessions")).toArray();
    return !sessions.isEmpty() && std::ranges::all_of(sessions, [](const QJsonValue &session) {
        return !session[QStringLiteral("total")].isNull()
               && session[QStringLiteral("received")].toInteger() == session[QStringLiteral("total")].toInteger();
    });
}

QString UploadEndToEndTest::fileID(const QString &kind)
{
    return jobOfKind(m_rig->jobs(), kind).value(QStringLiteral("remoteFileID")).toString();
}

qint64 UploadEndToEndTest::localSize(const QString &kind)
{
    const QJsonObject job = jobOfKind(m_rig->jobs(), kind);
    return QFile(m_rig->incidentsDirectory() + QLatin1Char('/') + job[QStringLiteral("relativePath")].toString()).size();
}

void UploadEndToEndTest::recordedIncidentArrivesWhole()
{
    QVERIFY2(m_rig->signIn().isEmpty(), "sign-in");
    // Slow folder lookups keep the route log's first upload under way when the block closes and
    // asks for the log again: the log must then be uploaded once more, into the same Drive file.
    QVERIFY(m_rig->emulator().delay(QStringLiteral("files.list"), 3000, 4));

    const auto run = m_rig->runApp(recordArguments(3));
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.output + run.errors));
    QCOMPARE(uploadsLine(run.output), QStringLiteral("0 blocks"));
    QVERIFY2(run.output.contains(QStringLiteral("1 blocks (1 in Drive)")), qPrintable(run.output));

    const QJsonArray jobs = m_rig->jobs();
    QCOMPARE(jobs.size(), 2);
    const QString why = driveMatchesLocalFiles();
    QVERIFY2(why.isEmpty(), qPrintable(why));
    const QString resent = nothingSentTwice();
    QVERIFY2(resent.isEmpty(), qPrintable(resent));

    const QJsonObject log = jobOfKind(jobs, QStringLiteral("locationLog"));
    QCOMPARE(log[QStringLiteral("remoteName")].toString(), QStringLiteral("ubicaciones.csv"));
    QCOMPARE(log[QStringLiteral("contentChanged")].toBool(), false);
    QVERIFY2(m_rig->emulator().requestCount(QStringLiteral("upload.update")) >= 1, "the route log was not replaced");
    // The replayed positions reached the log that Drive holds.
    QVERIFY(localSize(QStringLiteral("locationLog")) > 100);
}

void UploadEndToEndTest::cutTransferResumesWithTheTail()
{
    QVERIFY2(m_rig->signIn().isEmpty(), "sign-in");
    // Qt resends an interrupted PUT once by itself when it went out on a kept-alive connection;
    // cutting two attempts makes the failure reach the app either way.
    const qint64 cutAfter = 256 * 1024 + 11;
    QVERIFY(m_rig->emulator().cutUploads(cutAfter, 2, QStringLiteral("video/quicktime")));

    const auto run = m_rig->runApp(recordArguments(3));
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.output + run.errors));
    const QString why = driveMatchesLocalFiles();
    QVERIFY2(why.isEmpty(), qPrintable(why));

    const qint64 size = localSize(QStringLiteral("videoChunk"));
    QVERIFY(size > 2 * cutAfter);
    const QJsonObject session = sessionOfFile(m_rig->emulator().state(), fileID(QStringLiteral("videoChunk")));
    QCOMPARE(session[QStringLiteral("received")].toInteger(), size);
    // Two cut attempts of `cutAfter` bytes each, then only the bytes Drive did not have: the second
    // attempt is Qt's resend of the first (size + cutAfter), or the app's resumption, which went on
    // from where the first was cut (size). Sending the whole file again would add another cutAfter.
    const qint64 sent = session[QStringLiteral("bodyBytes")].toInteger();
    QVERIFY2(sent == size || sent == size + cutAfter,
             qPrintable(QStringLiteral("%1 body bytes for a file of %2").arg(sent).arg(size)));
    QVERIFY(m_rig->emulator().requestCount(QStringLiteral("upload.status")) >= 1);
}

void UploadEndToEndTest::appKilledDuringTransfer()
{
    QVERIFY2(m_rig->signIn().isEmpty(), "sign-in");
    // The answers to the block's and the log's uploads come late, so both are in the agent's hands.
    QVERIFY(m_rig->emulator().delay(QStringLiteral("upload.put"), 8000, 2));
    auto app = m_rig->startApp(recordArguments(3));
    QTRY_VERIFY_WITH_TIMEOUT(m_rig->emulator().requestCount(QStringLiteral("upload.put")) >= 2, 60000);
    const QJsonObject video = jobOfKind(m_rig->jobs(), QStringLiteral("videoChunk"));
    QCOMPARE(video[QStringLiteral("phase")].toString(), QStringLiteral("transferring"));
    QVERIFY(video.contains(QStringLiteral("backgroundTaskID")));

    app->kill();
    QVERIFY(app->waitForFinished(10000));
    // With no app connected, the agent delivers the results to a background launch of the app.
    const auto where = [this] {
        return QStringLiteral("block job: %1\nbackground launches running: %2")
            .arg(QString::fromUtf8(QJsonDocument(jobOfKind(m_rig->jobs(), QStringLiteral("videoChunk"))).toJson()))
            .arg(m_rig->backgroundLaunches().size());
    };
    QTRY_VERIFY2_WITH_TIMEOUT(!sessionOfFile(m_rig->emulator().state(), fileID(QStringLiteral("videoChunk"))).isEmpty()
                                  && jobOfKind(m_rig->jobs(), QStringLiteral("videoChunk"))[QStringLiteral("phase")]
                                         == QStringLiteral("done")
                                  && m_rig->backgroundLaunches().isEmpty(),
                              qPrintable(where()), 60000);

    const auto back = m_rig->runApp(kUploadOnly);
    QVERIFY2(back.finished && back.exitCode == 0, qPrintable(back.output + back.errors));
    QCOMPARE(uploadsLine(back.output), QStringLiteral("0 blocks"));
    const QString why = driveMatchesLocalFiles();
    QVERIFY2(why.isEmpty(), qPrintable(why));
    const QString resent = nothingSentTwice();
    QVERIFY2(resent.isEmpty(), qPrintable(resent));
}

void UploadEndToEndTest::agentKilledDuringTransfer()
{
    QVERIFY2(m_rig->signIn().isEmpty(), "sign-in");
    QVERIFY(m_rig->emulator().delay(QStringLiteral("upload.put"), 8000, 2));
    auto app = m_rig->startApp(recordArguments(3));
    QTRY_VERIFY_WITH_TIMEOUT(m_rig->emulator().requestCount(QStringLiteral("upload.put")) >= 2, 60000);
    // Killed only once Drive holds both bodies and withholds just the answers: a kill while a body
    // is still on its way would rightly be followed by a PUT of its tail.
    QTRY_VERIFY_WITH_TIMEOUT(everySessionHoldsItsBody(), 60000);
    const QList<qint64> agents = m_rig->agentProcesses();
    QCOMPARE(agents.size(), 1);
    QCOMPARE(::kill(pid_t(agents.first()), SIGKILL), 0);
    const int putsBeforeKill = m_rig->emulator().requestCount(QStringLiteral("upload.put"));

    // The app starts a new agent, learns the task died with the old one, asks Drive what arrived
    // and finds the block complete.
    QVERIFY(app->waitForFinished(180000));
    const QString output = QString::fromUtf8(app->readAll());
    QCOMPARE(app->exitCode(), 0);
    QCOMPARE(uploadsLine(output), QStringLiteral("0 blocks"));
    const QString why = driveMatchesLocalFiles();
    QVERIFY2(why.isEmpty(), qPrintable(why + output));
    const QString resent = nothingSentTwice();
    QVERIFY2(resent.isEmpty(), qPrintable(resent));
    QVERIFY(m_rig->emulator().requestCount(QStringLiteral("upload.status")) >= 1);
    const QJsonObject video = jobOfKind(m_rig->jobs(), QStringLiteral("videoChunk"));
    QCOMPARE(video[QStringLiteral("needsStatusQuery")].toBool(), false);
    // The block's bytes went out once: later PUTs, if any, belong to the re-armed route log.
    const QJsonObject session = sessionOfFile(m_rig->emulator().state(), fileID(QStringLiteral("videoChunk")));
    QCOMPARE(session[QStringLiteral("bodyBytes")].toInteger(), localSize(QStringLiteral("videoChunk")));
    QVERIFY(m_rig->emulator().requestCount(QStringLiteral("upload.put")) <= putsBeforeKill + 1);
}

void UploadEndToEndTest::blockedReasonsInTheirOrder()
{
    const QString unconfigured = QStringLiteral("Google Drive no está configurado en este build.");
    const QString reauthorize = QStringLiteral("Google pidió volver a iniciar sesión: conecta Google Drive de nuevo.");
    const QString signedOut = QStringLiteral("Conecta Google Drive para subir los videos.");
    const QString offline = QStringLiteral("Sin internet: se subirá en cuanto haya conexión.");
    const auto pendingBecause = [](const QString &reason) { return QStringLiteral("1 blocks (%1)").arg(reason); };

    // Every cause at once: the build's configuration wins.
    m_rig->setConfigured(false);
    m_rig->setOnline(false);
    auto run = m_rig->runApp(recordArguments(2));
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.output + run.errors));
    QCOMPARE(uploadsLine(run.output), pendingBecause(unconfigured));

    m_rig->setConfigured(true);
    run = m_rig->runApp(kUploadOnly);
    QCOMPARE(uploadsLine(run.output), pendingBecause(signedOut));

    QVERIFY2(m_rig->signIn().isEmpty(), "sign-in");
    run = m_rig->runApp(kUploadOnly);
    QCOMPARE(uploadsLine(run.output), pendingBecause(offline));

    // Google withdraws the grant: the first upload learns it, and that outranks being offline.
    QVERIFY(m_rig->emulator().invalidateGrants());
    QVERIFY(m_rig->emulator().rejectAllAccessTokens());
    m_rig->setOnline(true);
    run = m_rig->runApp(kUploadOnly);
    QCOMPARE(uploadsLine(run.output), pendingBecause(reauthorize));
    // The flag lives only as long as the process: after a restart the account reads as signed
    // out, and that still outranks being offline.
    m_rig->setOnline(false);
    run = m_rig->runApp(kUploadOnly);
    QCOMPARE(uploadsLine(run.output), pendingBecause(signedOut));

    // Nothing was uploaded while blocked; once every cause is gone, everything arrives.
    QCOMPARE(m_rig->emulator().requestCount(QStringLiteral("upload.put")), 0);
    QVERIFY2(m_rig->signIn().isEmpty(), "sign-in");
    m_rig->setOnline(true);
    run = m_rig->runApp(kUploadOnly);
    QCOMPARE(uploadsLine(run.output), QStringLiteral("0 blocks"));
    const QString why = driveMatchesLocalFiles();
    QVERIFY2(why.isEmpty(), qPrintable(why));
}

QTEST_GUILESS_MAIN(UploadEndToEndTest)
#include "tst_upload_end_to_end.moc"
