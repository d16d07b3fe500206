/*
 * Converts the interval and accuracy choices into maps that QML pickers can read. Both kinds of
 * entry are built by a helper and completed by addImpact(), so they share the same six keys. The
 * list functions walk allCases(), while the single lookups turn a raw value back into its choice
 * first.
 */
#include "ui/LocationOptionsModel.h"

namespace quedra {
namespace {

// Writes into the caller's map, so a delegate can show the battery rating without knowing which
// picker it serves.
void addImpact(QVariantMap &entry, BatteryImpact impact)
{
    entry.insert(QStringLiteral("impactTitle"), batteryImpactTitle(impact));
    entry.insert(QStringLiteral("impactSymbol"), batteryImpactSymbol(impact));
    entry.insert(QStringLiteral("impactColour"), batteryImpactColour(impact));
}

QVariantMap intervalEntry(LocationUpdateInterval interval)
{
    QVariantMap entry{
        {QStringLiteral("value"), LocationUpdateIntervals::rawValue(interval)},
        {QStringLiteral("label"), LocationUpdateIntervals::label(interval)},
        {QStringLiteral("note"), LocationUpdateIntervals::note(interval)},
    };
    addImpact(entry, LocationUpdateIntervals::batteryImpact(interval));
    return entry;
}

QVariantMap accuracyEntry(LocationAccuracyOption option)
{
    QVariantMap entry{
        {QStringLiteral("value"), LocationAccuracyOptions::rawValue(option)},
        {QStringLiteral("label"), LocationAccuracyOptions::label(option)},
        {QStringLiteral("note"), LocationAccuracyOptions::note(option)},
    };
    addImpact(entry, LocationAccuracyOptions::batteryImpact(option));
    return entry;
}

} // namespace

QVariantList LocationOptionsModel::intervals()
{
    QVariantList list;
    // The order of allCases() is the order in the picker.
    for (LocationUpdateInterval interval : LocationUpdateIntervals::allCases())
        list.append(intervalEntry(interval));
    return list;
}

QVariantList LocationOptionsModel::accuracies()
{
    QVariantList list;
    for (LocationAccuracyOption option : LocationAccuracyOptions::allCases())
        list.append(accuracyEntry(option));
    return list;
}

QVariantMap LocationOptionsModel::interval(int seconds)
{
    // A number that matches no interval yields the entry for minutes1, so QML gets a complete map
    // instead of missing keys.
    return intervalEntry(LocationUpdateIntervals::fromRawValue(seconds).value_or(LocationUpdateInterval::minutes1));
}

QVariantMap LocationOptionsModel::accuracy(const QString &rawValue)
{
    // Unknown text falls back to the entry for `best` in the same way.
    return accuracyEntry(LocationAccuracyOptions::fromRawValue(rawValue).value_or(LocationAccuracyOption::best));
}

} // namespace quedra
