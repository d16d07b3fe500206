// Positions as a recording takes them, with the app as a real process: the route that ships with
// the app moves through the route log, and a route log replayed as the position source of a second
// recording comes back in that recording's log.
#include "EndToEndRig.h"

#include "core/SettingsStore.h"
#include "platform/KeyValueStore.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTest>

using quedra::JsonSettingsStore;
using quedra::SettingsStore;
using quedra::test::EndToEndRig;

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

private:
    // The route log of the incident that one headless recording of `seconds` adds.
    QList<QByteArray> recordAndReadLog(int seconds, const QStringList &extra);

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

QList<QByteArray> RouteEndToEndTest::recordAndReadLog(int seconds, const QStringList &extra)
{
    const QStringList before = incidentDirectories(m_rig->incidentsDirectory());
    const auto run = m_rig->runApp(QStringList{QStringLiteral("--headless"), QStringLiteral("--record-for"),
                                               QString::number(seconds), QStringLiteral("--upload-wait"),
                                               QStringLiteral("0")}
                                   + extra);
    if (!run.finished || run.exitCode != 0) {
        qWarning().noquote() << run.output << run.errors;
        return {};
    }
    const QStringList after = incidentDirectories(m_rig->incidentsDirectory());
    for (const QString &directory : after)
        if (!before.contains(directory))
            return routeLogLines(m_rig->incidentsDirectory() + QLatin1Char('/') + directory
                                 + QStringLiteral("/ubicaciones.csv"));
    return {};
}

void RouteEndToEndTest::shippedRouteMovesAndReplaysItsOwnLog()
{
    const QList<QByteArray> first = recordAndReadLog(8, {});
    QVERIFY2(first.size() >= 6, first.join('\n').constData());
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

QTEST_GUILESS_MAIN(RouteEndToEndTest)
#include "tst_route_end_to_end.moc"
