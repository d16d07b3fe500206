#pragma once

#include "location/LocationProvider.h"

#include <QStringList>

namespace quedra::test {

// A position source that tests drive by hand: it records what it was asked and delivers the
// fixes and permission answers the test gives it.
class ScriptedLocationProvider final : public LocationProvider {
public:
    LocationAuthorizationStatus status = LocationAuthorizationStatus::authorizedAlways;
    LocationAccuracyAuthorization accuracy = LocationAccuracyAuthorization::fullAccuracy;
    // "whenInUse", "always", "feed on", "feed off", "accuracy <n>" in the order they happened.
    QStringList calls;

    LocationAuthorizationStatus authorizationStatus() const override { return status; }
    LocationAccuracyAuthorization accuracyAuthorization() const override { return accuracy; }
    void requestWhenInUseAuthorization() override { calls << QStringLiteral("whenInUse"); }
    void requestAlwaysAuthorization() override { calls << QStringLiteral("always"); }

    void answer(LocationAuthorizationStatus newStatus)
    {
        status = newStatus;
        emit authorizationChanged();
    }
    void feed(const QList<LocationSample> &fixes) { deliver(fixes); }
    bool feedRunning() const { return m_feedRunning; }

protected:
    void setFeedRunning(bool running) override
    {
        m_feedRunning = running;
        calls << (running ? QStringLiteral("feed on") : QStringLiteral("feed off"));
    }
    void desiredAccuracyChanged(DesiredAccuracy value) override
    {
        calls << QStringLiteral("accuracy %1").arg(int(value));
    }

private:
    bool m_feedRunning = false;
};

} // namespace quedra::test
