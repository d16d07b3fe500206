#pragma once

#include <QList>
#include <QString>

#include <optional>

// The user's sampling interval and accuracy, with their fixed labels, tuning numbers and battery ratings.
namespace quedra {

enum class BatteryImpact { low = 0, medium = 1, high = 2 };

QString batteryImpactTitle(BatteryImpact impact);
QString batteryImpactSymbol(BatteryImpact impact);
// Colour name as the settings screen paints it ("green", "orange", "red").
QString batteryImpactColour(BatteryImpact impact);

// Raw value = the interval in whole seconds.
enum class LocationUpdateInterval {
    seconds1 = 1,
    seconds5 = 5,
    seconds10 = 10,
    seconds15 = 15,
    seconds30 = 30,
    minutes1 = 60,
    minutes2_5 = 150,
    minutes5 = 300,
    minutes10 = 600,
};

namespace LocationUpdateIntervals {
QList<LocationUpdateInterval> allCases();
std::optional<LocationUpdateInterval> fromRawValue(qint64 seconds);
int rawValue(LocationUpdateInterval interval);
double seconds(LocationUpdateInterval interval);
QString label(LocationUpdateInterval interval);
// Continuous intervals keep the receiver on and thin the fixes by time; the others wake it once per interval.
bool isContinuous(LocationUpdateInterval interval);
double timerTolerance(LocationUpdateInterval interval);
double minimumGap(LocationUpdateInterval interval);
BatteryImpact batteryImpact(LocationUpdateInterval interval);
QString note(LocationUpdateInterval interval);
} // namespace LocationUpdateIntervals

enum class LocationAccuracyOption { nearestTenMeters, best };

namespace LocationAccuracyOptions {
QList<LocationAccuracyOption> allCases();
std::optional<LocationAccuracyOption> fromRawValue(const QString &raw);
QString rawValue(LocationAccuracyOption option);
QString label(LocationAccuracyOption option);
// Accuracy asked of the position source, in metres (about ten metres, or the best the device gives).
double desiredAccuracyMeters(LocationAccuracyOption option);
// A sampling window ends early at a fix this accurate or better.
double goodEnoughAccuracy(LocationAccuracyOption option);
BatteryImpact batteryImpact(LocationAccuracyOption option);
QString note(LocationAccuracyOption option);
} // namespace LocationAccuracyOptions

} // namespace quedra
