// What the report and the start tell of where positions come from: simulated positions and the
// lack of any source are said plainly; a real source is named, and only it goes unremarked on start.
#include "HeadlessReport.h"

#include "location/RouteFile.h"

#include <QTest>

using namespace quedra;
using Backend = PreparedLocation::Backend;

// Gives hand-made PositionOrigin values to positionsLine and positionsNotice and compares the
// whole texts, so no position source is opened. Each row of told_data pairs an origin with its
// English report line and its Spanish start notice, and told runs once for each row. This
// declaration lets QTest keep an origin in a data column; it has to stand outside any namespace,
// hence the qualified name.
Q_DECLARE_METATYPE(quedra::PositionOrigin)

class PositionsReportTest : public QObject {
    Q_OBJECT

private slots:
    // The rows write an origin as backend, route file, source name, the device or log the source
    // reads, and whether the positions are simulated.
    void told_data()
    {
        QTest::addColumn<PositionOrigin>("origin");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("notice"); // empty: nothing is said on start
        // Differs from the next row only in its path: the default route is described as Quedra's
        // own, any other is quoted by path.
        QTest::newRow("shipped route") << PositionOrigin{Backend::replay, RouteFile::defaultRoutePath(), {}, {}, true}
                                       << "positions: simulated, replayed from the route shipped with Quedra; not where "
                                          "the device was"
                                       << "Ubicación simulada: se reproduce la ruta de demostración de Quedra.";
        QTest::newRow("chosen route") << PositionOrigin{Backend::replay, QStringLiteral("/rutas/centro.csv"), {}, {}, true}
                                      << "positions: simulated, replayed from the route /rutas/centro.csv; not where "
                                         "the device was"
                                      << "Ubicación simulada: se reproduce la ruta «/rutas/centro.csv».";
        // With no device given, the line ends after the source name, without an "on" part.
        QTest::newRow("system source") << PositionOrigin{Backend::qt, {}, QStringLiteral("geoclue2"), {}, false}
                                       << "positions: the geoclue2 source" << "";
        QTest::newRow("serial receiver")
            << PositionOrigin{Backend::qt, {}, QStringLiteral("nmea"), QStringLiteral("serial:/dev/ttyACM0"), false}
            << "positions: the nmea source on serial:/dev/ttyACM0" << "";
        // Same backend and source name as the serial receiver, but a log file and the simulated
        // flag, so it gets a notice.
        QTest::newRow("NMEA log through Qt")
            << PositionOrigin{Backend::qt, {}, QStringLiteral("nmea"), QStringLiteral("/logs/ruta.nmea"), true}
            << "positions: simulated, played back from the NMEA log of the nmea source on /logs/ruta.nmea; not where "
               "the device was"
            << "Ubicación simulada: se reproduce el registro NMEA «/logs/ruta.nmea».";
        QTest::newRow("no source") << PositionOrigin{Backend::none, {}, {}, {}, false}
                                   << "positions: none, no position source is available on this machine; recording "
                                      "without coordinates"
                                   << "Este equipo no tiene una fuente de posición (GeoClue2 o un receptor NMEA): se "
                                      "graba sin coordenadas.";
        // Backend none again, but the source name and device are filled in: that tells a source
        // that failed to open from having none at all.
        QTest::newRow("receiver unplugged")
            << PositionOrigin{Backend::none, {}, QStringLiteral("nmea"), QStringLiteral("serial:/dev/ttyACM0"), false}
            << "positions: none, the nmea source on serial:/dev/ttyACM0 could not be opened; recording without "
               "coordinates"
            << "No se pudo abrir la fuente de posición «serial:/dev/ttyACM0»: se graba sin coordenadas.";
    }

    void told()
    {
        QFETCH(PositionOrigin, origin);
        QFETCH(QString, line);
        QFETCH(QString, notice);
        QCOMPARE(positionsLine(origin), line);
        // value_or turns a missing notice into an empty string, which is how the rows write that
        // nothing is said.
        QCOMPARE(positionsNotice(origin).value_or(QString()), notice);
    }
};

QTEST_GUILESS_MAIN(PositionsReportTest)
#include "tst_positions_report.moc"
