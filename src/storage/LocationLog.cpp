/*
 * Formats the route log's header and rows as bytes ready to append, leaving the file itself to the
 * caller.
 */
#include "storage/LocationLog.h"

#include "storage/DisplayTexts.h"

#include <QStringList>

namespace quedra::LocationLog {

QByteArray headerLine()
{
    return QByteArray(kHeader) + '\n';
}

QByteArray row(const LocationSample &sample, const QTimeZone &zone)
{
    // The order must match the column names in kHeader, as nothing else ties them together.
    // QString::number ignores the locale, so a decimal comma can't split a field.
    const QStringList fields{
        DisplayTexts::isoTimestampString(sample.timestamp, zone),
        QString::number(sample.latitude, 'f', 6),
        QString::number(sample.longitude, 'f', 6),
        QString::number(sample.horizontalAccuracy, 'f', 1),
        QString::number(sample.altitude, 'f', 1),
        QString::number(sample.verticalAccuracy, 'f', 1),
        QString::number(sample.speed, 'f', 2),
        QString::number(sample.course, 'f', 1),
    };
    return fields.join(QLatin1Char(',')).toUtf8() + '\n';
}

} // namespace quedra::LocationLog
