// Positions as a recording takes them, with the app as a real process: the route that ships with
// the app moves through the route log (and the report says the positions were simulated), a route
// log replayed as the position source of a second recording comes back in that recording's log, and
// a GPS receiver on a serial line reaches the log with the positions it sent.
#include "EndToEndRig.h"
#include "FakeSerialGps.h"

#include "core/SettingsStore.h"
#include "platform/KeyValueStore.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QSet>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>

using quedra::JsonSettingsStore;
using quedra::SettingsStore;
using quedra::test::EndToEndRig;
using quedra::test::FakeSerialGps;

namespace {

const QByteArray kHeader =
    "timestamp,latitude,longitude,horizontal_accuracy_m,altitude_m,vertical_accuracy_m,speed_mps,course_deg";

QStringList incidentDirectories(const QString &root)
{
    return QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

QList<QByteArray> routeLogLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// A row without its time: what a replay must give back unchanged.
QByteArray position(const QByteArray &row)
{
    return row.mid(row.indexOf(',') + 1);
}

} // namespace

class RouteEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup() { m_rig.reset(); }
    void shippedRouteMovesAndReplaysItsOwnLog();
    void serialReceiverPositionsReachTheLog();

private:
    // The route log of the incident that one headless recording of `seconds` adds; `output` gets
    // what the app printed.
    QList<QByteArray> recordAndReadLog(int seconds, const QStringList &extra, QString *output = nullptr);
    QList<QByteArray> newIncidentsLog(const QStringList &before) const;

    std::unique_ptr<EndToEndRig> m_rig;
};

void RouteEndToEndTest::init()
{
    m_rig = std::make_unique<EndToEndRig>();
    const QString failure = m_rig->start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // A row a second, so that a few seconds of recording show the movement.
    JsonSettingsStore settings(m_rig->dataDirectory() + QStringLiteral("/settings.json"));
    settings.setValue(SettingsStore::kLocationIntervalKey, 1);
}

QList<QByteArray> RouteEndToEndTest::recordAndReadLog(int seconds, const QStringList &extra, QString *output)
{
    const QStringList before = incidentDirectories(m_rig->incidentsDirectory());
    const auto run = m_rig->runApp(QStringList{QStringLiteral("--headless"), QStringLiteral("--record-for"),
                                               QString::number(seconds), QStringLiteral("--upload-wait"),
                                               QStringLiteral("0")}
                                   + extra);
    if (output)
        *output = run.output;
    if (!run.finished || run.exitCode != 0) {
        qWarning().noquote() << run.output << run.errors;
        return {};
    }
    return newIncidentsLog(before);
}

QList<QByteArray> RouteEndToEndTest::newIncidentsLog(const QStringList &before) const
{
    const QStringList after = incidentDirectories(m_rig->incidentsDirectory());
    for (const QString &directory : after)
        if (!before.contains(directory))
            return routeLogLines(m_rig->incidentsDirectory() + QLatin1Char('/') + directory
                                 + QStringLiteral("/ubicaciones.csv"));
    return {};
}

void RouteEndToEndTest::shippedRouteMovesAndReplaysItsOwnLog()
{
    QString report;
    const QList<QByteArray> first = recordAndReadLog(8, {QStringLiteral("--location-backend"), QStringLiteral("replay")},
                                                     &report);
    QVERIFY2(first.size() >= 6, first.join('\n').constData());
    QVERIFY2(report.contains(QStringLiteral("positions: simulated, replayed from the route")), qPrintable(report));
    QCOMPARE(first.first(), kHeader);
    const QList<QByteArray> firstRows = first.mid(1);
    QSet<QByteArray> places;
    for (const QByteArray &row : firstRows)
        places.insert(row.split(',').mid(1, 2).join(','));
    QVERIFY2(places.size() >= firstRows.size() - 1, "the shipped route does not move");

    const QString firstLog = m_rig->dataDirectory() + QStringLiteral("/first-route.csv");
    QFile copy(firstLog);
    QVERIFY(copy.open(QIODevice::WriteOnly));
    copy.write(first.join('\n') + '\n');
    copy.close();

    const QList<QByteArray> second = recordAndReadLog(5, {QStringLiteral("--route"), firstLog});
    QVERIFY2(second.size() >= 4, second.join('\n').constData());
    QList<QByteArray> recorded;
    for (const QByteArray &row : firstRows)
        recorded << position(row);
    qsizetype previous = -1;
    bool looped = false;
    for (const QByteArray &row : second.mid(1)) {
        const qsizetype at = recorded.indexOf(position(row));
        QVERIFY2(at >= 0, (row + " is not a row of the replayed log").constData());
        // In the replayed order, allowing one return to the start where the route loops.
        const bool inOrder = at > previous || (!looped && at < previous);
        QVERIFY2(inOrder, (row + " is out of order").constData());
        looped = looped || at < previous;
        previous = at;
    }
}

void RouteEndToEndTest::serialReceiverPositionsReachTheLog()
{
    FakeSerialGps gps;
    QVERIFY(gps.isOpen());
    const QString device = QStringLiteral("serial:") + gps.devicePath();
    const QStringList before = incidentDirectories(m_rig->incidentsDirectory());
    const auto app = m_rig->startApp({QStringLiteral("--headless"), QStringLiteral("--record-for"), QStringLiteral("4"),
                                      QStringLiteral("--upload-wait"), QStringLiteral("0"),
                                      QStringLiteral("--location-backend"), QStringLiteral("qt"),
                                      QStringLiteral("--location-source"), QStringLiteral("nmea"),
                                      QStringLiteral("--location-device"), device,
                                      QStringLiteral("--location-authorization"), QStringLiteral("authorizedAlways")});

    // The receiver sends at its own pace, a fix a second, northwards, while the app runs.
    const double startLatitude = 19.432608;
    const double longitude = -99.133209;
    const double hdop = 0.9;
    QList<double> sent;
    QTimer receiver;
    receiver.setInterval(std::chrono::seconds(1));
    connect(&receiver, &QTimer::timeout, this, [&] {
        const double latitude = startLatitude + sent.size() * 0.0001;
        if (gps.sendFix(QDateTime::currentDateTimeUtc(), latitude, longitude, hdop))
            sent << latitude;
    });
    QEventLoop running;
    connect(app.get(), &QProcess::finished, &running, &QEventLoop::quit);
    // Only a guard against a hung app, which the rig then ends: a recording of 4 s is long done.
    QTimer::singleShot(std::chrono::minutes(3), &running, &QEventLoop::quit);
    receiver.start();
    if (app->state() != QProcess::NotRunning)
        running.exec();
    receiver.stop();
    QVERIFY2(app->state() == QProcess::NotRunning, "the app did not end");
    const QString output = QString::fromUtf8(app->readAll());
    QVERIFY2(app->exitStatus() == QProcess::NormalExit && app->exitCode() == 0, qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("positions: the nmea source on ") + device), qPrintable(output));

    const QList<QByteArray> log = newIncidentsLog(before);
    QVERIFY2(log.size() >= 2, (log.join('\n') + '\n' + output.toUtf8()).constData());
    QCOMPARE(log.first(), kHeader);
    for (const QByteArray &row : log.mid(1)) {
        const QList<QByteArray> fields = row.split(',');
        QVERIFY2(fields.size() == 8, row.constData());
        const double latitude = fields[1].toDouble();
        const bool wasSent = std::any_of(sent.cbegin(), sent.cend(),
                                         [latitude](double fed) { return std::abs(fed - latitude) < 1e-6; });
        QVERIFY2(wasSent, (row + " is not a position the receiver sent").constData());
        QVERIFY2(std::abs(fields[2].toDouble() - longitude) < 1e-6, row.constData());
        QCOMPARE(fields[3].toDouble(), 2 * hdop * 5); // Qt's 95 % radius with a 5 m range error
    }
}

QTEST_GUILESS_MAIN(RouteEndToEndTest)
#include "tst_route_end_to_end.moc"
