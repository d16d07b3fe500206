// Blocks whose writer never closed them: the one open when the app was killed, found on disk by the next
// start, and the ones a full disk cut short while recording. Each is recorded in its incident and uploaded
// unchanged. The app, the transfer agent and the Drive emulator run as real processes on 127.0.0.1.
#include "EndToEndRig.h"

#include "storage/BlockFileProbe.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileSystemWatcher>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <csignal>

using quedra::BlockFileProbe;
using quedra::test::EndToEndRig;
using quedra::test::readJson;
using quedra::test::uploadsLine;
using quedra::test::sha256Hex;
using quedra::test::waitForWholeFragments;

namespace {

// The incident the app says it records, from its first line of output.
QString recordedIncident(QProcess &app)
{
    return quedra::test::waitForOutput(app, QRegularExpression(QStringLiteral("Recording incident ([0-9A-F-]{36}) for")));
}

QList<QJsonObject> filesNamed(const QJsonObject &state, const QString &name)
{
    QList<QJsonObject> found;
    for (const QJsonValue &value : state.value(QStringLiteral("files")).toArray()) {
        if (value[QStringLiteral("name")].toString() == name)
            found.append(value.toObject());
    }
    return found;
}

} // namespace

class OrphanedBlockEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void blockOpenWhenTheAppDiedReachesDrive();
    void blocksCutByAFullDiskReachDrive();
};

void OrphanedBlockEndToEndTest::blockOpenWhenTheAppDiedReachesDrive()
{
    EndToEndRig rig;
    const QString started = rig.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    QVERIFY2(rig.signIn().isEmpty(), "sign-in");

    // Far longer than the test lets it run: the first block is still open when the app dies.
    auto app = rig.startApp({QStringLiteral("--headless"), QStringLiteral("--record-for"), QStringLiteral("600"),
                             QStringLiteral("--nmea"), QStringLiteral(QUEDRA_E2E_DATA "/route.nmea")});
    const QString incidentID = recordedIncident(*app);
    QVERIFY(!incidentID.isEmpty());
    const QString directory = rig.incidentsDirectory() + QLatin1Char('/') + incidentID;
    const QString block = directory + QStringLiteral("/bloque-0001.mov");
    QVERIFY2(waitForWholeFragments(directory, block, 4.0), "the block never held four seconds");
    QCOMPARE(::kill(pid_t(app->processId()), SIGKILL), 0);
    QVERIFY(app->waitForFinished(10000));
    QCOMPARE(app->exitStatus(), QProcess::CrashExit);

    const QString incidentFile = directory + QStringLiteral("/incident.json");
    QVERIFY(readJson(incidentFile).value(QStringLiteral("chunks")).toArray().isEmpty());
    const qint64 size = QFileInfo(block).size();
    const QByteArray digest = sha256Hex(block);
    const QString routeLog = directory + QStringLiteral("/ubicaciones.csv");
    const QByteArray routeBefore = sha256Hex(routeLog);

    // The block's upload is held until the run has surely started everything a start starts.
    const int putsBefore = rig.emulator().requestCount(QStringLiteral("upload.put"));
    QVERIFY(rig.emulator().hold(QStringLiteral("upload.put")));
    auto uploader = rig.startApp({QStringLiteral("--headless"), QStringLiteral("--upload-wait"), QStringLiteral("90")});
    QVERIFY2(rig.emulator().awaitRequests(QStringLiteral("upload.put"), putsBefore + 1),
             qPrintable(QString::fromUtf8(uploader->readAll())));
    QVERIFY(rig.emulator().release());
    QVERIFY(uploader->waitForFinished(180000));
    const QString output = QString::fromUtf8(uploader->readAll());
    QVERIFY2(uploader->exitStatus() == QProcess::NormalExit && uploader->exitCode() == 0, qPrintable(output));
    QCOMPARE(uploadsLine(output), QStringLiteral("0 blocks"));
    QVERIFY2(output.contains(QStringLiteral("1 blocks (1 in Drive)")), qPrintable(output));
    QVERIFY2(!output.contains(QStringLiteral("Recording incident")), qPrintable(output));
    // A run that only uploads records nothing: no block of its own, no route of its own; the
    // interrupted recording waits for the next start that records.
    QCOMPARE(QDir(directory).entryList({QStringLiteral("bloque-*.mov")}, QDir::Files), QStringList{QStringLiteral("bloque-0001.mov")});
    QCOMPARE(sha256Hex(routeLog), routeBefore);

    // Listed in its incident as it lies on disk, and the file itself untouched.
    const QJsonObject incident = readJson(incidentFile);
    const QJsonArray chunks = incident.value(QStringLiteral("chunks")).toArray();
    QCOMPARE(chunks.size(), 1);
    const QJsonObject chunk = chunks.first().toObject();
    QCOMPARE(chunk.value(QStringLiteral("index")).toInteger(), 1);
    QCOMPARE(chunk.value(QStringLiteral("fileName")).toString(), QStringLiteral("bloque-0001.mov"));
    QCOMPARE(chunk.value(QStringLiteral("byteCount")).toInteger(), size);
    QVERIFY(chunk.value(QStringLiteral("duration")).toDouble() >= 4.0);
    QCOMPARE(sha256Hex(block), digest);

    // In Drive once, inside the incident's folder, byte for byte.
    const QJsonObject state = rig.emulator().state();
    const auto folders = filesNamed(state, incident.value(QStringLiteral("driveFolderName")).toString());
    QCOMPARE(folders.size(), 1);
    const auto uploaded = filesNamed(state, chunk.value(QStringLiteral("remoteName")).toString());
    QCOMPARE(uploaded.size(), 1);
    QVERIFY(uploaded.first().value(QStringLiteral("parents")).toArray().contains(folders.first().value(QStringLiteral("id"))));
    QCOMPARE(uploaded.first().value(QStringLiteral("sha256")).toString().toLatin1(), digest);
}

void OrphanedBlockEndToEndTest::blocksCutByAFullDiskReachDrive()
{
    EndToEndRig rig;
    const QString started = rig.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    QVERIFY2(rig.signIn().isEmpty(), "sign-in");

    // Room for one two-second fragment of the synthetic cameras' blocks (about 430 kB), not for two.
    rig.setFileSizeLimit(700 * 1024);
    const auto run = rig.runApp({QStringLiteral("--headless"), QStringLiteral("--record-for"), QStringLiteral("12"),
                                 QStringLiteral("--nmea"), QStringLiteral(QUEDRA_E2E_DATA "/route.nmea"),
                                 QStringLiteral("--upload-wait"), QStringLiteral("90")});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.output + run.errors));
    QVERIFY2(run.errors.contains(QStringLiteral("Recording error: File too large")), qPrintable(run.output + run.errors));
    QCOMPARE(uploadsLine(run.output), QStringLiteral("0 blocks"));

    const QStringList incidents = QDir(rig.incidentsDirectory()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(incidents.size(), 1);
    const QString directory = rig.incidentsDirectory() + QLatin1Char('/') + incidents.first();
    const QJsonObject incident = readJson(directory + QStringLiteral("/incident.json"));
    QHash<QString, QJsonObject> chunks;
    for (const QJsonValue &chunk : incident.value(QStringLiteral("chunks")).toArray())
        chunks.insert(chunk[QStringLiteral("fileName")].toString(), chunk.toObject());
    QVERIFY2(chunks.size() >= 2, "the full disk never cut a block");

    // Every block file that holds footage is a chunk, and in Drive byte for byte.
    const QJsonObject state = rig.emulator().state();
    const QStringList blocks = QDir(directory).entryList({QStringLiteral("bloque-*.mov")}, QDir::Files, QDir::Name);
    for (const QString &name : blocks) {
        const QString path = directory + QLatin1Char('/') + name;
        const auto facts = BlockFileProbe::probe(path);
        if (!facts || facts->completeFragments == 0)
            continue;
        QVERIFY2(chunks.contains(name), qPrintable(name));
        QCOMPARE(chunks.value(name).value(QStringLiteral("byteCount")).toInteger(), QFileInfo(path).size());
        const auto uploaded = filesNamed(state, chunks.value(name).value(QStringLiteral("remoteName")).toString());
        QCOMPARE(uploaded.size(), 1);
        QCOMPARE(uploaded.first().value(QStringLiteral("sha256")).toString().toLatin1(), sha256Hex(path));
    }
}

QTEST_GUILESS_MAIN(OrphanedBlockEndToEndTest)
#include "tst_orphaned_block_end_to_end.moc"
