#pragma once

#include "location/LocationSampling.h"

#include <memory>

class QGeoPositionInfo;
class QGeoPositionInfoSource;

namespace quedra {

// Location over a Qt Positioning source (GeoClue2, gpsd, an NMEA device or an NMEA replay).
// Without a source, it publishes nothing and `latest` stays empty: the overlay then says that no
// position is available.
class PositionSourceLocationService final : public LocationSampling {
    Q_OBJECT
public:
    // Takes ownership of the source; nullptr means this device has no position source.
    explicit PositionSourceLocationService(QGeoPositionInfoSource *source, QObject *parent = nullptr);
    ~PositionSourceLocationService() override;

    // The system's default source, or an NMEA replay of `nmeaFile` when given.
    static std::unique_ptr<PositionSourceLocationService> create(const QString &nmeaFile, QObject *parent = nullptr);

    void setMode(LocationMode mode, LocationAccuracyOption accuracy, LocationUpdateInterval interval) override;
    void requestImmediateSample() override;
    std::optional<LocationSample> latest() const override { return m_latest; }

    LocationMode mode() const { return m_mode; }
    bool hasSource() const { return m_source != nullptr; }

private:
    void handleUpdate(const QGeoPositionInfo &info);

    QGeoPositionInfoSource *m_source;
    LocationMode m_mode = LocationMode::off;
    bool m_running = false;
    LocationUpdateInterval m_interval = LocationUpdateInterval::minutes1;
    std::optional<LocationSample> m_latest;
};

} // namespace quedra
