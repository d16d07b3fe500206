#include "storage/DisplayTexts.h"

#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quedra::DisplayTexts {
namespace {

// The offset of `local` as sign, hours, separator and minutes ("-06:00" / "-0600").
QString offsetText(const QDateTime &local, const QString &separator)
{
    const int offset = local.offsetFromUtc();
    // The sign is taken off before dividing and printed once: -12600 seconds become 210 minutes,
    // then "-", 03 and 30.
    const int minutes = std::abs(offset) / 60;
    return QStringLiteral("%1%2%3%4")
        .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(separator)
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString formatted(const QDateTime &date, const QTimeZone &zone, const QString &pattern, const QString &offsetSeparator)
{
    const QDateTime local = date.toTimeZone(zone);
    return QLocale::c().toString(local, pattern) + offsetText(local, offsetSeparator);
}

QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

} // namespace

QString isoTimestampString(const QDateTime &date, const QTimeZone &zone)
{
    return formatted(date, zone, QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"), QStringLiteral(":"));
}

QString folderStampString(const QDateTime &date, const QTimeZone &zone)
{
    return formatted(date, zone, QStringLiteral("yyyy-MM-dd'T'HH-mm-ss"), QString());
}

bool isFolderStamp(QStringView text)
{
    // [0-9], not \d: look-alike digits of other scripts are no stamp. Anchored whole, as "$" alone
    // would let a trailing line break through.
    static const QRegularExpression shape(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}-[0-9]{2}-[0-9]{2}[+-][0-9]{4}")));
    return shape.match(text).hasMatch();
}

QString coordinateText(double latitude, double longitude)
{
    return QStringLiteral("%1 %2, %3 %4")
        .arg(fixed(latitude, 6), latitude < 0 ? QStringLiteral("S") : QStringLiteral("N"),
             fixed(longitude, 6), longitude < 0 ? QStringLiteral("W") : QStringLiteral("E"));
}

QString durationText(double seconds)
{
    // Durations also come from incident.json, which may hold any number: qint64 cannot count past
    // about 9e18, and converting a larger double is undefined.
    const qint64 total = seconds > 0 ? static_cast<qint64>(std::floor(std::min(seconds, 9.0e15))) : 0;
    // NaN also fails the test for above zero and counts as 0. Fractions are dropped: 3723.9
    // becomes 3723, which is 1 hour, 2 minutes and 3 seconds, "1:02:03".
    const qint64 hours = total / 3600;
    const qint64 minutes = (total % 3600) / 60;
    const qint64 secs = total % 60;
    if (hours == 0)
        return QStringLiteral("%1:%2").arg(minutes, 2, 10, QLatin1Char('0')).arg(secs, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3")
        .arg(hours)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(secs, 2, 10, QLatin1Char('0'));
}

} // namespace quedra::DisplayTexts
