/*
 * Picks one backlight device at construction and keeps its name and sysfs directory for the
 * object's lifetime. Both public operations read the current level and maximum afresh and give up
 * when these are unusable or logind is unreachable. Reading turns the level into a fraction and
 * remembers the pair. Setting looks the fraction up there first, scales it only when it is
 * unknown, and sends the level over the system bus.
 */
#include "platform/LogindBacklight.h"

#include "platform/BusService.h"
#include "platform/Logind.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <bit>
#include <cmath>

namespace quedra {
namespace {

const QString backlightSubsystem = QStringLiteral("backlight");
// Fractions are read once per darkening; a handful is plenty.
constexpr qsizetype rememberedFractions = 16;

std::optional<int> readLevel(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const int value = file.readAll().trimmed().toInt(&ok);
    // Negative numbers and text that is not a number count as unreadable, just like a file that
    // cannot be opened.
    return ok && value >= 0 ? std::optional<int>(value) : std::nullopt;
}

int typeRank(const QString &deviceDirectory)
{
    QFile file(deviceDirectory + QStringLiteral("/type"));
    const QByteArray type = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
    if (type == "firmware")
        return 0;
    if (type == "platform")
        return 1;
    if (type == "raw")
        return 2;
    // An unknown or unreadable type ranks last, but such a device is still used when it is the
    // only one.
    return 3;
}

quint64 keyOf(double fraction)
{
    // The key is the exact bit pattern, so a fraction is found again only if it comes back
    // unchanged, not merely close.
    return std::bit_cast<quint64>(fraction);
}

} // namespace

LogindBacklight::LogindBacklight(QDBusConnection systemBus, const QString &sysfsRoot)
    : m_bus(std::move(systemBus))
{
    const QDir classDirectory(sysfsRoot + QStringLiteral("/class/backlight"));
    // Entries there are symbolic links to the devices.
    QStringList devices = classDirectory.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // Being stable, the sort keeps name order among devices of equal rank, so the choice does not
    // vary between runs.
    std::stable_sort(devices.begin(), devices.end(), [&](const QString &a, const QString &b) {
        return typeRank(classDirectory.filePath(a)) < typeRank(classDirectory.filePath(b));
    });
    if (!devices.isEmpty()) {
        m_device = devices.first();
        m_deviceDirectory = classDirectory.filePath(m_device);
    }
}

std::optional<LogindBacklight::Range> LogindBacklight::readRange() const
{
    if (m_device.isEmpty())
        return std::nullopt;
    const std::optional<int> maximum = readLevel(m_deviceDirectory + QStringLiteral("/max_brightness"));
    const std::optional<int> level = readLevel(m_deviceDirectory + QStringLiteral("/brightness"));
    // A maximum of zero must stop here, since brightness() divides by it.
    if (!maximum || !level || *maximum <= 0)
        return std::nullopt;
    return Range{std::min(*level, *maximum), *maximum};
}

std::optional<double> LogindBacklight::brightness() const
{
    const std::optional<Range> range = readRange();
    if (!range || !serviceReachable(m_bus, logind::service))
        return std::nullopt;
    const double fraction = double(range->level) / range->maximum;
    // Clearing comes before inserting, so the fraction returned now is always remembered; older
    // ones fall back to scaling.
    if (m_levelOfFraction.size() >= rememberedFractions)
        m_levelOfFraction.clear();
    m_levelOfFraction.insert(keyOf(fraction), range->level);
    return fraction;
}

void LogindBacklight::setBrightness(double fraction)
{
    const std::optional<Range> range = readRange();
    if (!range || !serviceReachable(m_bus, logind::service))
        return;
    const auto known = m_levelOfFraction.constFind(keyOf(fraction));
    // With a maximum of 255, an unremembered 0.5 gives 127.5 and is sent as 128, while 1.7 is
    // clamped and sent as 255.
    const int level = known != m_levelOfFraction.cend()
        ? std::min(*known, range->maximum)
        : int(std::lround(std::clamp(fraction, 0.0, 1.0) * range->maximum));

    QDBusMessage call = QDBusMessage::createMethodCall(logind::service, logind::callerSessionPath,
                                                       logind::sessionInterface, QStringLiteral("SetBrightness"));
    call << backlightSubsystem << m_device << quint32(level);
    // Nothing waits for the answer: a refused level leaves the screen as it was, which is all
    // the lock mode could do about it anyway.
    m_bus.send(call);
}

} // namespace quedra
