// The app's start-up roads as a person meets them, with the app, the transfer agent and the Drive
// emulator as real processes on 127.0.0.1: Drive connected through the URL handler (a second
// `quedra` started with the redirect hands it to the first), disconnected again, the sign-in's
// other endings, and the headless device service that survives a kill and stops cleanly.
#include "EndToEndRig.h"

#include "storage/BlockFileProbe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <QUrlQuery>

#include <csignal>

using quedra::BlockFileProbe;
using quedra::test::EndToEndRig;
using quedra::test::readJson;
using quedra::test::uploadsLine;
using quedra::test::waitForOutput;
using quedra::test::waitForWholeFragments;

namespace {

const QRegularExpression kAuthorizationAddress(QStringLiteral("(http://\\S+/o/oauth2/\\S+)"));
// The rig's emulator is not Google: its tokens are kept apart from the user's.
const QString kTokenFile = QStringLiteral("/com.tolvane.quedra.other-server.google.oauth-tokens");

QString finishedOutput(QProcess &app)
{
    app.waitForFinished(120000);
    return QString::fromUtf8(app.readAll());
}

// The redirect URL with its "state" replaced.
QUrl withState(QUrl url, const QString &state)
{
    QUrlQuery query(url);
    query.removeAllQueryItems(QStringLiteral("state"));
    query.addQueryItem(QStringLiteral("state"), state);
    url.setQuery(query);
    return url;
}

} // namespace

class StartUpEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void driveConnectedThroughTheURLHandler();
    void signInEndings_data();
    void signInEndings();
    void headlessServiceSurvivesAKillAndStopsCleanly();
    void aStoppedServiceOpensNoBlockBehindTheLastOne();
};

void StartUpEndToEndTest::driveConnectedThroughTheURLHandler()
{
    EndToEndRig rig;
    const QString started = rig.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));

    auto waiting = rig.startApp({QStringLiteral("--headless"), QStringLiteral("--sign-in")});
    const QUrl authorization(waitForOutput(*waiting, kAuthorizationAddress));
    QVERIFY(authorization.isValid());
    const auto redirect = rig.emulator().consent(authorization);
    QVERIFY(redirect.has_value());
    QVERIFY2(redirect->scheme().startsWith(QStringLiteral("com.googleusercontent.apps.")), qPrintable(redirect->toString()));

    // What the desktop's URL handler does with the redirect: start the app with it.
    const auto handler = rig.runApp({redirect->toString(QUrl::FullyEncoded)}, 60000);
    QVERIFY2(handler.finished && handler.exitCode == 0, qPrintable(handler.output + handler.errors));
    const QString signedIn = finishedOutput(*waiting);
    QCOMPARE(waiting->exitCode(), 0);
    QVERIFY2(signedIn.contains(QStringLiteral("Google Drive connected")), qPrintable(signedIn));
    QVERIFY(QFileInfo::exists(rig.dataDirectory() + kTokenFile));

    const auto recorded = rig.runApp({QStringLiteral("--headless"), QStringLiteral("--record-for"), QStringLiteral("2"),
                                      QStringLiteral("--upload-wait"), QStringLiteral("90")});
    QVERIFY2(recorded.finished && recorded.exitCode == 0, qPrintable(recorded.output + recorded.errors));
    QCOMPARE(uploadsLine(recorded.output), QStringLiteral("0 blocks"));
    QVERIFY2(recorded.output.contains(QStringLiteral("1 blocks (1 in Drive)")), qPrintable(recorded.output));

    const int revocationsBefore = rig.emulator().requestCount(QStringLiteral("revoke"));
    const auto signedOut = rig.runApp({QStringLiteral("--headless"), QStringLiteral("--sign-out")}, 60000);
    QVERIFY2(signedOut.finished && signedOut.exitCode == 0, qPrintable(signedOut.output + signedOut.errors));
    QVERIFY(!QFileInfo::exists(rig.dataDirectory() + kTokenFile));
    QCOMPARE(rig.emulator().requestCount(QStringLiteral("revoke")), revocationsBefore + 1);
    QVERIFY2(uploadsLine(signedOut.output).contains(QStringLiteral("Conecta Google Drive")), qPrintable(signedOut.output));
}

void StartUpEndToEndTest::signInEndings_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QString>("errorText"); // empty: nothing shown as an error

    QTest::newRow("access denied") << "denied" << "Error de Google: access_denied";
    // A redirect without the sign-in's own state is no answer: the sign-in waits on until the person gives up.
    QTest::newRow("foreign state") << "foreign state" << "";
    QTest::newRow("user gives up") << "cancel" << "";
}

void StartUpEndToEndTest::signInEndings()
{
    QFETCH(QString, ending);
    QFETCH(QString, errorText);
    EndToEndRig rig;
    const QString started = rig.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    if (ending == QLatin1String("denied"))
        QVERIFY(rig.emulator().denyNextConsent());

    auto waiting = rig.startApp({QStringLiteral("--headless"), QStringLiteral("--sign-in")});
    const QUrl authorization(waitForOutput(*waiting, kAuthorizationAddress));
    QVERIFY(authorization.isValid());
    const int exchangesBefore = rig.emulator().requestCount(QStringLiteral("token.code"));
    if (ending == QLatin1String("cancel")) {
        waiting->closeWriteChannel(); // end of input: the person gave up
    } else {
        auto redirect = rig.emulator().consent(authorization);
        QVERIFY(redirect.has_value());
        if (ending == QLatin1String("foreign state"))
            redirect = withState(*redirect, QStringLiteral("not-the-state-we-sent"));
        const auto handler = rig.runApp({redirect->toString(QUrl::FullyEncoded)}, 60000);
        QVERIFY2(handler.finished && handler.exitCode == 0, qPrintable(handler.output + handler.errors));
        if (ending == QLatin1String("foreign state"))
            waiting->closeWriteChannel();
    }
    const QString output = finishedOutput(*waiting);
    QCOMPARE(waiting->exitCode(), 1);
    if (errorText.isEmpty())
        QVERIFY2(output.contains(QStringLiteral("Sign-in cancelled.")) && !output.contains(QStringLiteral("Error")),
                 qPrintable(output));
    else
        QVERIFY2(output.contains(errorText), qPrintable(output));
    // No code was exchanged for tokens, and none are stored.
    QCOMPARE(rig.emulator().requestCount(QStringLiteral("token.code")), exchangesBefore);
    QVERIFY(!QFileInfo::exists(rig.dataDirectory() + kTokenFile));
}

void StartUpEndToEndTest::headlessServiceSurvivesAKillAndStopsCleanly()
{
    EndToEndRig rig;
    const QString started = rig.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    const QRegularExpression recording(QStringLiteral("Recording incident ([0-9A-F-]{36})\\n"));

    // The service starts idle; the widget's link, handed over by a second start, starts a recording.
    auto service = rig.startApp({QStringLiteral("--headless")});
    QVERIFY(!waitForOutput(*service, QRegularExpression(QStringLiteral("Running as a service"))).isEmpty());
    const auto link = rig.runApp({QStringLiteral("--open"), QStringLiteral("quedra://qd")}, 60000);
    QVERIFY2(link.finished && link.exitCode == 0, qPrintable(link.output + link.errors));
    const QString incidentID = waitForOutput(*service, recording);
    QVERIFY(!incidentID.isEmpty());
    const QString directory = rig.incidentsDirectory() + QLatin1Char('/') + incidentID;
    QVERIFY2(waitForWholeFragments(directory, directory + QStringLiteral("/bloque-0001.mov"), 2.0),
             "the first block never held two seconds");
    QCOMPARE(::kill(pid_t(service->processId()), SIGKILL), 0);
    QVERIFY(service->waitForFinished(10000));

    // Started again, it resumes the same incident by itself, in a new block.
    service = rig.startApp({QStringLiteral("--headless")});
    QCOMPARE(waitForOutput(*service, recording), incidentID);
    const QString nextBlock = directory + QStringLiteral("/bloque-0002.mov");
    QVERIFY2(waitForWholeFragments(directory, nextBlock, 2.0), "the resumed block never held two seconds");

    QCOMPARE(::kill(pid_t(service->processId()), SIGTERM), 0);
    QVERIFY(service->waitForFinished(120000));
    QCOMPARE(service->exitStatus(), QProcess::NormalExit);
    QCOMPARE(service->exitCode(), 0);

    // The last block is closed by the app itself (nothing adopts blocks after it ends): listed in its
    // incident as it lies on disk, and every second of it in whole fragments. No block opens after it.
    const QJsonArray chunks = readJson(directory + QStringLiteral("/incident.json")).value(QStringLiteral("chunks")).toArray();
    QStringList listed;
    for (const QJsonValue &chunk : chunks)
        listed << chunk[QStringLiteral("fileName")].toString();
    QCOMPARE(QDir(directory).entryList({QStringLiteral("bloque-*.mov")}, QDir::Files, QDir::Name), listed);
    QVERIFY(!chunks.isEmpty());
    const QJsonObject last = chunks.last().toObject();
    QCOMPARE(last.value(QStringLiteral("fileName")).toString(), QStringLiteral("bloque-0002.mov"));
    QCOMPARE(last.value(QStringLiteral("byteCount")).toInteger(), QFileInfo(nextBlock).size());
    const auto facts = BlockFileProbe::probe(nextBlock);
    QVERIFY(facts.has_value());
    QVERIFY(facts->duration >= 2.0);
    QVERIFY2(qAbs(facts->duration - last.value(QStringLiteral("duration")).toDouble()) < 0.1,
             qPrintable(QStringLiteral("%1 s whole of %2 s").arg(facts->duration).arg(last.value(QStringLiteral("duration")).toDouble())));
}

// SIGTERM while the closed block is still being handed to Drive: the cameras go on delivering
// frames while the app waits, and none of them may start a block that nothing closes or lists.
void StartUpEndToEndTest::aStoppedServiceOpensNoBlockBehindTheLastOne()
{
    EndToEndRig rig;
    const QString started = rig.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    QVERIFY2(rig.signIn().isEmpty(), "sign-in");

    auto service = rig.startApp({QStringLiteral("--headless")});
    QVERIFY(!waitForOutput(*service, QRegularExpression(QStringLiteral("Running as a service"))).isEmpty());
    const auto link = rig.runApp({QStringLiteral("--open"), QStringLiteral("quedra://qd")}, 60000);
    QVERIFY2(link.finished && link.exitCode == 0, qPrintable(link.output + link.errors));
    const QString incidentID = waitForOutput(*service, QRegularExpression(QStringLiteral("Recording incident ([0-9A-F-]{36})\\n")));
    QVERIFY(!incidentID.isEmpty());
    const QString directory = rig.incidentsDirectory() + QLatin1Char('/') + incidentID;
    QVERIFY2(waitForWholeFragments(directory, directory + QStringLiteral("/bloque-0001.mov"), 4.0),
             "the block never held four seconds");

    // Every answer to the block's bytes from now on waits: the app cannot finish handing it over.
    const int putsBefore = rig.emulator().requestCount(QStringLiteral("upload.put"));
    QVERIFY(rig.emulator().hold(QStringLiteral("upload.put"), 1000));
    QCOMPARE(::kill(pid_t(service->processId()), SIGTERM), 0);
    QVERIFY2(rig.emulator().awaitRequests(QStringLiteral("upload.put"), putsBefore + 1),
             "the closed block's last bytes never left");
    QVERIFY(rig.emulator().release());
    QVERIFY(service->waitForFinished(120000));
    QCOMPARE(service->exitStatus(), QProcess::NormalExit);
    QCOMPARE(service->exitCode(), 0);

    const QJsonArray chunks = readJson(directory + QStringLiteral("/incident.json")).value(QStringLiteral("chunks")).toArray();
    QCOMPARE(chunks.size(), 1);
    QCOMPARE(chunks.first()[QStringLiteral("fileName")].toString(), QStringLiteral("bloque-0001.mov"));
    QCOMPARE(QDir(directory).entryList({QStringLiteral("bloque-*.mov")}, QDir::Files), QStringList{QStringLiteral("bloque-0001.mov")});
}

QTEST_GUILESS_MAIN(StartUpEndToEndTest)
#include "tst_start_up_end_to_end.moc"
