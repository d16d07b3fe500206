/*
 * Turns a recorded drive into a list of location samples, or into an error value with a Spanish
 * text for the user. read() loads the bytes and hands them to parse(), which picks a parser by the
 * first non-blank line: the exact CSV header selects parseLog(), anything else parseNmea(). The
 * NMEA path gathers sentences into epochs first and dates them afterwards, since a date may turn
 * up later than the first time. Both paths end in the same check for a fix with a horizontal
 * accuracy.
 */
#include "location/RouteFile.h"

#include <QFile>
#include <QFileInfo>
#include <QGeoCoordinate>
#include <QGeoPositionInfo>
#include <QNmeaPositionInfoSource>

#include <algorithm>
#include <cmath>
#include <optional>

namespace quedra {

QString RouteFileError::localizedDescription() const
{
    switch (m_kind) {
    case Kind::unreadable:
        // Both texts go in with one arg() call, so a file name containing "%2" is not mistaken for
        // the place of the reason.
        return QStringLiteral("No se pudo leer el archivo de ruta «%1» (%2).").arg(m_name, m_reason);
    case Kind::notARoute:
        return QStringLiteral("«%1» no es un archivo de ruta: se espera un registro NMEA o un archivo ubicaciones.csv.")
            .arg(m_name);
    case Kind::badRow:
        // The number goes in first: a name inserted before it could bring its own "%" marker for
        // the second arg() to replace.
        return QStringLiteral("La línea %1 de «%2» no es una fila de ubicación válida.").arg(m_line).arg(m_name);
    case Kind::noUsableFixes:
        return QStringLiteral("La ruta «%1» no tiene ninguna posición utilizable.").arg(m_name);
    }
    return {};
}

namespace RouteFile {
namespace {

constexpr auto kLogHeader =
    "timestamp,latitude,longitude,horizontal_accuracy_m,altitude_m,vertical_accuracy_m,speed_mps,course_deg";
// Only the time differences of a log without any date matter, so any day will do.
const QDate kUndatedDay(2000, 1, 1);

// Qt's own sentence reader, reached through the hook it offers to subclasses; the source itself
// never runs.
class NmeaSentenceReader final : public QNmeaPositionInfoSource {
public:
    NmeaSentenceReader() : QNmeaPositionInfoSource(SimulationMode)
    {
        // Without this value Qt derives no accuracy from HDOP or VDOP, and the route would fail
        // the last check in parse(). With it, an HDOP of 1.5 gives 2 × 3 × 1.5 = 9 m.
        setUserEquivalentRangeError(kUserEquivalentRangeError);
    }

    // False for a sentence with a bad checksum or one that says nothing about the position.
    bool read(const QByteArray &sentence, QGeoPositionInfo *info, bool *hasFix)
    {
        return parsePosInfoFromNmeaData(sentence.constData(), int(sentence.size()), info, hasFix);
    }
};

// What the sentences of one second said.
struct Epoch {
    QTime time;
    QDate date;
    std::optional<QGeoCoordinate> position;
    std::optional<double> altitude;
    std::optional<double> horizontalAccuracy;
    std::optional<double> verticalAccuracy;
    std::optional<double> speed;
    std::optional<double> course;

    // Later sentences overwrite what they report and leave the rest. Altitude is held apart from
    // the position because a 2D coordinate, such as RMC's, may replace a 3D one from GGA in the
    // same epoch.
    void merge(const QGeoPositionInfo &info, bool hasFix)
    {
        if (info.timestamp().date().isValid())
            date = info.timestamp().date();
        const QGeoCoordinate coordinate = info.coordinate();
        if (hasFix && coordinate.isValid()) {
            position = coordinate;
            if (coordinate.type() == QGeoCoordinate::Coordinate3D)
                altitude = coordinate.altitude();
        }
        take(info, QGeoPositionInfo::HorizontalAccuracy, horizontalAccuracy);
        take(info, QGeoPositionInfo::VerticalAccuracy, verticalAccuracy);
        take(info, QGeoPositionInfo::GroundSpeed, speed);
        take(info, QGeoPositionInfo::Direction, course);
    }

    static void take(const QGeoPositionInfo &info, QGeoPositionInfo::Attribute attribute, std::optional<double> &into)
    {
        if (info.hasAttribute(attribute) && !std::isnan(info.attribute(attribute)))
            into = info.attribute(attribute);
    }

    // Needs a position, which parseNmea() checks before calling. A missing altitude becomes 0 with
    // a vertical accuracy of -1, even if a VDOP was given.
    LocationSample sample(const QDateTime &timestamp) const
    {
        LocationSample fix;
        fix.timestamp = timestamp;
        fix.latitude = position->latitude();
        fix.longitude = position->longitude();
        fix.horizontalAccuracy = horizontalAccuracy.value_or(-1);
        fix.altitude = altitude.value_or(0);
        fix.verticalAccuracy = altitude ? verticalAccuracy.value_or(-1) : -1;
        fix.speed = speed.value_or(-1);
        fix.course = course.value_or(-1);
        return fix;
    }
};

QList<QByteArray> linesOf(const QByteArray &content)
{
    // Blank lines are kept, so an index plus one is the line number in the file.
    QList<QByteArray> lines = content.split('\n');
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return lines;
}

Result parseNmea(const QList<QByteArray> &lines, const QString &name)
{
    NmeaSentenceReader reader;
    QList<Epoch> epochs;
    bool anySentence = false;
    for (const QByteArray &line : lines) {
        const QByteArray sentence = line.trimmed();
        QGeoPositionInfo info;
        bool hasFix = false;
        if (!sentence.startsWith('$') || !reader.read(sentence, &info, &hasFix))
            continue;
        // Tells a log without any fix (noUsableFixes) from a file that is no NMEA at all
        // (notARoute).
        anySentence = true;
        const QTime time = info.timestamp().time();
        // A GGA and an RMC both at 12:00:01 share an epoch; 12:00:02 opens the next.
        if (time.isValid() && (epochs.isEmpty() || epochs.last().time != time)) {
            epochs.append(Epoch());
            epochs.last().time = time;
        }
        // Sentences before the first one with a time cannot be placed.
        if (!epochs.isEmpty())
            epochs.last().merge(info, hasFix);
    }
    if (!anySentence)
        return RouteFileError::notARoute(name);

    const auto dated = std::find_if(epochs.cbegin(), epochs.cend(), [](const Epoch &e) { return e.date.isValid(); });
    // Epochs ahead of the first dated one borrow its date.
    QDate day = dated != epochs.cend() ? dated->date : kUndatedDay;
    QTime previous;
    QList<LocationSample> fixes;
    for (const Epoch &epoch : std::as_const(epochs)) {
        if (epoch.date.isValid())
            day = epoch.date;
        else if (previous.isValid() && epoch.time < previous)
            day = day.addDays(1); // past midnight in a log without dates
        // Updated for epochs without a position too, so a midnight passed during a loss of
        // reception still moves the day on: 00:00:03 after 23:59:58 is the next day.
        previous = epoch.time;
        if (epoch.position)
            fixes.append(epoch.sample(QDateTime(day, epoch.time, Qt::UTC)));
    }
    return fixes;
}

std::optional<double> finiteNumber(const QByteArray &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<LocationSample> logRow(const QByteArray &line)
{
    const QList<QByteArray> fields = line.split(',');
    if (fields.size() != 8)
        return std::nullopt;
    LocationSample fix;
    fix.timestamp = QDateTime::fromString(QString::fromLatin1(fields[0]), Qt::ISODate);
    if (!fix.timestamp.isValid())
        return std::nullopt;
    // Same order as the columns of kLogHeader after the timestamp; changing one without the other
    // would swap values silently.
    double *const numbers[] = {&fix.latitude, &fix.longitude, &fix.horizontalAccuracy, &fix.altitude,
                               &fix.verticalAccuracy, &fix.speed, &fix.course};
    for (int i = 0; i < 7; ++i) {
        const auto value = finiteNumber(fields[i + 1]);
        if (!value)
            return std::nullopt;
        *numbers[i] = *value;
    }
    // NaN would slip through these comparisons, but finiteNumber() has already turned it away.
    if (std::abs(fix.latitude) > 90 || std::abs(fix.longitude) > 180)
        return std::nullopt;
    return fix;
}

Result parseLog(const QList<QByteArray> &lines, qsizetype headerIndex, const QString &name)
{
    QList<LocationSample> fixes;
    for (qsizetype i = headerIndex + 1; i < lines.size(); ++i) {
        if (lines[i].trimmed().isEmpty())
            continue;
        const auto fix = logRow(lines[i]);
        if (!fix)
            return RouteFileError::badRow(name, int(i + 1));
        fixes.append(*fix);
    }
    return fixes;
}

} // namespace

Result parse(const QByteArray &content, const QString &name)
{
    QByteArray text = content;
    // A byte order mark would keep the first line from matching the header or from starting with
    // "$".
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    const QList<QByteArray> lines = linesOf(text);
    const auto first = std::find_if(lines.cbegin(), lines.cend(), [](const QByteArray &l) { return !l.trimmed().isEmpty(); });
    if (first == lines.cend())
        return RouteFileError::notARoute(name);

    Result result = first->trimmed() == kLogHeader ? parseLog(lines, first - lines.cbegin(), name)
                                                   : parseNmea(lines, name);
    // An error passes through unchanged. An empty list fails here too, as any_of is false without
    // elements.
    if (const auto *fixes = std::get_if<QList<LocationSample>>(&result)) {
        const bool usable = std::any_of(fixes->cbegin(), fixes->cend(),
                                        [](const LocationSample &fix) { return fix.horizontalAccuracy >= 0; });
        if (!usable)
            return RouteFileError::noUsableFixes(name);
    }
    return result;
}

Result read(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return RouteFileError::unreadable(name, file.errorString());
    const QByteArray content = file.readAll();
    // readAll() returns what it got before a failure, so without this check a truncated route
    // could be replayed as whole.
    if (file.error() != QFileDevice::NoError)
        return RouteFileError::unreadable(name, file.errorString());
    return parse(content, name);
}

QString defaultRoutePath()
{
    return QStringLiteral(":/quedra/routes/default-route.nmea");
}

} // namespace RouteFile
} // namespace quedra
