#pragma once

#include "location/LocationClock.h"
#include "location/LocationProvider.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace quedra {

// How the replay answers permission: the status it starts with, the most a request can win, and
// whether positions come exact or approximate. It lets every onboarding and settings branch be
// walked without a real permission dialog.
struct ReplayAuthorization {
    // What the imaginary user grants when asked: nothing (a first request ends denied), only while
    // the app is in use, or always.
    enum class Grant { none, whenInUse, always };

    LocationAuthorizationStatus initialStatus = LocationAuthorizationStatus::authorizedAlways;
    Grant grant = Grant::always;
    LocationAccuracyAuthorization accuracy = LocationAccuracyAuthorization::fullAccuracy;

    friend bool operator==(const ReplayAuthorization &, const ReplayAuthorization &) = default;
};

// Texts for the command line, case-insensitive. Statuses: notDetermined, restricted, denied,
// authorizedWhenInUse (or whenInUse), authorizedAlways (or always). Grants: none, whenInUse, always.
// Accuracy: full, reduced.
namespace ReplayAuthorizationTexts {
std::optional<LocationAuthorizationStatus> status(const QString &text);
std::optional<ReplayAuthorization::Grant> grant(const QString &text);
std::optional<LocationAccuracyAuthorization> accuracy(const QString &text);
QStringList grantNames();
QStringList accuracyNames();
} // namespace ReplayAuthorizationTexts

// A position source that plays a route as if a receiver were driving it: each fix comes after the
// same gap that followed the one before it in the route, and one typical gap after the last fix the
// route starts again. A delivered fix keeps every field but its time, which is the clock's now, so
// it looks live. The route runs on while the feed is stopped, like a car with the receiver switched
// off: a restart goes on from where the car is by then and first reports the fix it has just passed.
// Nothing is delivered without permission. With reduced accuracy the position is the one an
// approximate grant shows: coordinates rounded to 0.01° (about a kilometre) and a horizontal
// accuracy of at least kReducedAccuracyMeters; the other fields stay. The desired accuracy changes
// nothing: the route has the accuracy it was recorded with. Main thread only.
class ReplayLocationProvider final : public LocationProvider {
    Q_OBJECT
public:
    static constexpr double kReducedAccuracyMeters = 1000;
    static constexpr double kReducedStepsPerDegree = 100; // a grid of 0.01°

    // An empty route delivers nothing (RouteFile refuses such routes); `clock` must outlive the provider.
    ReplayLocationProvider(QList<LocationSample> route, LocationClock &clock, ReplayAuthorization authorization = {},
                           QObject *parent = nullptr);
    ~ReplayLocationProvider() override;

    LocationAuthorizationStatus authorizationStatus() const override { return m_status; }
    LocationAccuracyAuthorization accuracyAuthorization() const override { return m_authorization.accuracy; }
    void requestWhenInUseAuthorization() override;
    void requestAlwaysAuthorization() override;

protected:
    void setFeedRunning(bool running) override;

private:
    enum class Request { whenInUse, always };
    // A fix of the route in a given pass.
    struct Cursor {
        qint64 pass = 0;
        qsizetype index = 0;
    };

    void request(Request request);
    void answerPending();
    void deliverDue();
    qint64 dueMilliseconds(const Cursor &cursor) const;
    qint64 elapsedMilliseconds() const;
    LocationSample live(const LocationSample &fix, const QDateTime &now) const;

    QList<LocationSample> m_route;
    QList<qint64> m_offsets; // from the first fix, within one pass
    qint64 m_loop = 0;       // length of one pass
    LocationClock &m_clock;
    ReplayAuthorization m_authorization;
    LocationAuthorizationStatus m_status;
    QList<Request> m_pendingRequests;
    std::unique_ptr<LocationTimer> m_answerTimer;
    std::optional<QDateTime> m_origin; // when the first pass began
    Cursor m_next;
    std::unique_ptr<LocationTimer> m_fixTimer;
};

} // namespace quedra
