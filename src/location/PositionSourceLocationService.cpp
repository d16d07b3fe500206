/*
 * Passes fixes from a Qt position source straight on as samples, without windows, thinning or an
 * age check. The factory picks the system's default source or an NMEA file replay and may end up
 * with neither, so the constructor and the control methods test for null. Each valid update is
 * converted, stored and then emitted.
 */
#include "location/PositionSourceLocationService.h"

#include <QFile>
#include <QGeoPositionInfoSource>
#include <QNmeaPositionInfoSource>

#include <cmath>

namespace quedra {
namespace {

// A missing attribute and one that is present but NaN both give the fallback. Callers pass -1,
// which marks the value as unknown.
double attributeOr(const QGeoPositionInfo &info, QGeoPositionInfo::Attribute attribute, double fallback)
{
    if (!info.hasAttribute(attribute))
        return fallback;
    const double value = info.attribute(attribute);
    return std::isnan(value) ? fallback : value;
}

} // namespace

PositionSourceLocationService::PositionSourceLocationService(QGeoPositionInfoSource *source, QObject *parent)
    : LocationSampling(parent), m_source(source)
{
    if (!m_source)
        return;
    // The source arrives without a parent from create, so this is what ties its lifetime to the
    // service.
    m_source->setParent(this);
    connect(m_source, &QGeoPositionInfoSource::positionUpdated, this, &PositionSourceLocationService::handleUpdate);
}

PositionSourceLocationService::~PositionSourceLocationService() = default;

std::unique_ptr<PositionSourceLocationService> PositionSourceLocationService::create(const QString &nmeaFile,
                                                                                     QObject *parent)
{
    if (nmeaFile.isEmpty())
        return std::make_unique<PositionSourceLocationService>(QGeoPositionInfoSource::createDefaultSource(nullptr),
                                                               parent);
    auto *replay = new QNmeaPositionInfoSource(QNmeaPositionInfoSource::SimulationMode);
    // The file is a child of the replay, so deleting the replay after a failed open frees both,
    // and on success both live as long as the service.
    auto *file = new QFile(nmeaFile, replay);
    if (!file->open(QIODevice::ReadOnly)) {
        delete replay;
        return std::make_unique<PositionSourceLocationService>(nullptr, parent);
    }
    replay->setDevice(file);
    return std::make_unique<PositionSourceLocationService>(replay, parent);
}

void PositionSourceLocationService::setMode(LocationMode mode, LocationAccuracyOption, LocationUpdateInterval interval)
{
    m_mode = mode;
    m_interval = interval;
    if (!m_source)
        return;
    if (mode == LocationMode::off) {
        if (m_running)
            m_source->stopUpdates();
        m_running = false;
        return;
    }
    // Qt expects milliseconds: a raw value of 15 becomes 15000. Every mode except off is handled
    // alike from here.
    m_source->setUpdateInterval(LocationUpdateIntervals::rawValue(interval) * 1000);
    m_source->startUpdates();
    m_running = true;
}

void PositionSourceLocationService::requestImmediateSample()
{
    // The answer arrives through positionUpdated, and so through handleUpdate, or not at all once
    // 15 s have passed.
    if (m_source)
        m_source->requestUpdate(15000);
}

void PositionSourceLocationService::handleUpdate(const QGeoPositionInfo &info)
{
    if (!info.isValid())
        return;
    const QGeoCoordinate coordinate = info.coordinate();
    // A fix without a valid time is stamped with the current one, and a two-dimensional fix, whose
    // altitude is NaN, gets altitude 0.
    const LocationSample sample{
        info.timestamp().isValid() ? info.timestamp() : QDateTime::currentDateTimeUtc(),
        coordinate.latitude(),
        coordinate.longitude(),
        attributeOr(info, QGeoPositionInfo::HorizontalAccuracy, -1),
        std::isnan(coordinate.altitude()) ? 0.0 : coordinate.altitude(),
        attributeOr(info, QGeoPositionInfo::VerticalAccuracy, -1),
        attributeOr(info, QGeoPositionInfo::GroundSpeed, -1),
        attributeOr(info, QGeoPositionInfo::Direction, -1),
    };
    m_latest = sample;
    // The explicit this is needed because the local variable hides the signal of the same name.
    emit this->sample(sample);
}

} // namespace quedra
