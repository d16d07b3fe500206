#pragma once

#include "location/LocationOptions.h"
#include "location/LocationSample.h"

#include <QObject>

#include <optional>

namespace quedra {

enum class LocationMode { off, preview, incident, keepAlive };

// Position sampling as the model drives it. `sample` is emitted on the main thread.
class LocationService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~LocationService() override = default;

    virtual void setMode(LocationMode mode, LocationAccuracyOption accuracy, LocationUpdateInterval interval) = 0;
    virtual void requestImmediateSample() = 0;
    virtual std::optional<LocationSample> latest() const = 0;

signals:
    void sample(const quedra::LocationSample &sample);
};

} // namespace quedra
