/*
 * Gives the fixed Spanish texts, symbols, colours and tuning numbers for battery ratings, sampling
 * intervals and accuracy options. The functions hold no state. An interval's enum value is its
 * length in seconds, so its tolerance, gap and rating are computed from rawValue, while accuracy
 * options are told apart by comparing with `best`. Stored values find their way back through
 * fromRawValue, which searches allCases.
 */
#include "location/LocationOptions.h"

#include <algorithm>

namespace quedra {

QString batteryImpactTitle(BatteryImpact impact)
{
    switch (impact) {
    case BatteryImpact::low: return QStringLiteral("Consumo bajo");
    case BatteryImpact::medium: return QStringLiteral("Consumo medio");
    case BatteryImpact::high: return QStringLiteral("Consumo alto");
    }
    // Reached only by a value outside the enum. Without a default case, compilers can warn when a
    // new rating lacks its text.
    return {};
}

QString batteryImpactSymbol(BatteryImpact impact)
{
    switch (impact) {
    case BatteryImpact::low: return QStringLiteral("battery.100");
    case BatteryImpact::medium: return QStringLiteral("battery.50");
    case BatteryImpact::high: return QStringLiteral("battery.25");
    }
    return {};
}

QString batteryImpactColour(BatteryImpact impact)
{
    switch (impact) {
    case BatteryImpact::low: return QStringLiteral("green");
    case BatteryImpact::medium: return QStringLiteral("orange");
    case BatteryImpact::high: return QStringLiteral("red");
    }
    return {};
}

namespace LocationUpdateIntervals {

// An interval left out of this list cannot be restored by fromRawValue, even if the enum has it.
QList<LocationUpdateInterval> allCases()
{
    using I = LocationUpdateInterval;
    return {I::seconds1, I::seconds5, I::seconds10, I::seconds15, I::seconds30,
            I::minutes1, I::minutes2_5, I::minutes5, I::minutes10};
}

std::optional<LocationUpdateInterval> fromRawValue(qint64 seconds)
{
    for (LocationUpdateInterval interval : allCases()) {
        // Compared as 64-bit numbers, so an oversized input cannot wrap into a valid interval:
        // 4294967301 is refused, not read as 5. A number between the steps, such as 45, gives
        // nullopt and is not rounded.
        if (rawValue(interval) == seconds)
            return interval;
    }
    return std::nullopt;
}

int rawValue(LocationUpdateInterval interval)
{
    return static_cast<int>(interval);
}

double seconds(LocationUpdateInterval interval)
{
    return rawValue(interval);
}

QString label(LocationUpdateInterval interval)
{
    switch (interval) {
    case LocationUpdateInterval::minutes1: return QStringLiteral("Cada 1 min");
    case LocationUpdateInterval::minutes2_5: return QStringLiteral("Cada 2.5 min");
    case LocationUpdateInterval::minutes5: return QStringLiteral("Cada 5 min");
    case LocationUpdateInterval::minutes10: return QStringLiteral("Cada 10 min");
    // Serves the intervals below a minute, e.g. "Cada 15 s". A new minute interval needs its own
    // case, or it is labelled in seconds.
    default: return QStringLiteral("Cada %1 s").arg(rawValue(interval));
    }
}

bool isContinuous(LocationUpdateInterval interval)
{
    return rawValue(interval) <= 10;
}

double timerTolerance(LocationUpdateInterval interval)
{
    // A tenth of the interval, capped at 5 s: 1 s allows 0.1 s, 30 s allows 3 s, and from 1 min (6
    // s uncapped) upwards it stays at 5 s.
    return std::min(0.1 * seconds(interval), 5.0);
}

double minimumGap(LocationUpdateInterval interval)
{
    // The 0.2 s of slack lets a fix that comes slightly early still count: at 1 s the gap is 0.8
    // s, at 10 s it is 9.8 s. The result stays positive because the shortest interval is 1 s.
    return seconds(interval) - 0.2;
}

BatteryImpact batteryImpact(LocationUpdateInterval interval)
{
    // Same limit as isContinuous. Change both together, since the note for a high rating says the
    // GPS stays on all the time. 15 s and 30 s rate medium, 1 min and longer low.
    if (rawValue(interval) <= 10)
        return BatteryImpact::high;
    if (rawValue(interval) <= 30)
        return BatteryImpact::medium;
    return BatteryImpact::low;
}

QString note(LocationUpdateInterval interval)
{
    switch (batteryImpact(interval)) {
    case BatteryImpact::high: return QStringLiteral("El GPS queda encendido todo el tiempo.");
    case BatteryImpact::medium: return QStringLiteral("El GPS se apaga brevemente entre lecturas.");
    case BatteryImpact::low: return QStringLiteral("El GPS descansa entre lecturas.");
    }
    return {};
}

} // namespace LocationUpdateIntervals

namespace LocationAccuracyOptions {

QList<LocationAccuracyOption> allCases()
{
    return {LocationAccuracyOption::nearestTenMeters, LocationAccuracyOption::best};
}

std::optional<LocationAccuracyOption> fromRawValue(const QString &raw)
{
    for (LocationAccuracyOption option : allCases()) {
        // The match is exact and case-sensitive: "Best" gives nullopt.
        if (rawValue(option) == raw)
            return option;
    }
    return std::nullopt;
}

QString rawValue(LocationAccuracyOption option)
{
    // Anything but `best` takes the second text, here and in the functions below, so a third
    // option would need a branch in each of them.
    return option == LocationAccuracyOption::best ? QStringLiteral("best") : QStringLiteral("nearestTenMeters");
}

QString label(LocationAccuracyOption option)
{
    return option == LocationAccuracyOption::best ? QStringLiteral("La máxima que permita el equipo")
                                                  : QStringLiteral("Precisa, a unos 10 metros");
}

double desiredAccuracyMeters(LocationAccuracyOption option)
{
    return option == LocationAccuracyOption::best ? 0.0 : 10.0;
}

double goodEnoughAccuracy(LocationAccuracyOption option)
{
    // Looser than desiredAccuracyMeters, whose 0 for `best` no real fix would meet. A fix accurate
    // to 12 m is good enough for nearestTenMeters (15) but not for `best` (8).
    return option == LocationAccuracyOption::best ? 8.0 : 15.0;
}

BatteryImpact batteryImpact(LocationAccuracyOption option)
{
    return option == LocationAccuracyOption::best ? BatteryImpact::high : BatteryImpact::medium;
}

QString note(LocationAccuracyOption option)
{
    return option == LocationAccuracyOption::best
        ? QStringLiteral("Mantiene el GPS trabajando para afinar al máximo (hasta pocos metros). Es la que más batería gasta.")
        : QStringLiteral("Usa GPS, Wi‑Fi y antenas celulares hasta lograr unos 10 m. Gasta menos batería.");
}

} // namespace LocationAccuracyOptions
} // namespace quedra
