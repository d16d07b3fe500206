/*
 * Forwards each call to DisplayTexts unchanged, so QML shows the same texts that DisplayTexts
 * gives and no formatting lives here.
 */
#include "ui/UiTexts.h"

#include "storage/DisplayTexts.h"

namespace quedra {

QString UiTexts::isoTimestampString(const QDateTime &date)
{
    return DisplayTexts::isoTimestampString(date);
}

QString UiTexts::coordinateText(double latitude, double longitude)
{
    return DisplayTexts::coordinateText(latitude, longitude);
}

QString UiTexts::durationText(double seconds)
{
    return DisplayTexts::durationText(seconds);
}

} // namespace quedra
