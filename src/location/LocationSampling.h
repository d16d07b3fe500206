#pragma once

#include "location/LocationOptions.h"
#include "location/LocationSample.h"

#include <QObject>

#include <optional>

namespace quedra {

// Named for QML, where the screens read the current mode.
namespace LocationModes {
Q_NAMESPACE
enum class LocationMode { off, preview, incident, keepAlive };
Q_ENUM_NS(LocationMode)
} // namespace LocationModes
using LocationModes::LocationMode;

// Position sampling as the model steers it; `sample` is emitted on the main thread for every
// published position. The model sees only this, so its tests can script the positions.
class LocationSampling : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~LocationSampling() override = default;

    virtual void setMode(LocationMode mode, LocationAccuracyOption accuracy, LocationUpdateInterval interval) = 0;
    virtual void requestImmediateSample() = 0;
    virtual std::optional<LocationSample> latest() const = 0;

signals:
    void sample(const quedra::LocationSample &sample);
};

} // namespace quedra
