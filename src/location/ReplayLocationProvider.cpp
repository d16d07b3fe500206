/*
 * Plays a route in a loop against a clock and answers permission requests from preset settings.
 * The constructor turns fix times into offsets and a loop length, starting the feed places a
 * cursor at the present moment, and a chain of single-shot timers delivers what is due and arms
 * the next step. Requests are queued and answered in a later callback, and the resulting status
 * decides whether due fixes are delivered or just passed over. The text helpers turn option names
 * into those settings.
 */
#include "location/ReplayLocationProvider.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quedra {
namespace ReplayAuthorizationTexts {
namespace {

// Callers name T themselves because it cannot be deduced from nested braces. Unknown text gives
// nullopt, which leaves the reaction to the caller.
template<typename T>
std::optional<T> lookUp(const QString &text, std::initializer_list<std::pair<const char *, T>> names)
{
    for (const auto &[name, value] : names) {
        if (text.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

} // namespace

std::optional<LocationAuthorizationStatus> status(const QString &text)
{
    using S = LocationAuthorizationStatus;
    // Full names are tried first; the table below only adds the short forms.
    if (const auto named = authorizationStatusNamed(text, Qt::CaseInsensitive))
        return named;
    return lookUp<S>(text, {{"whenInUse", S::authorizedWhenInUse}, {"always", S::authorizedAlways}});
}

std::optional<ReplayAuthorization::Grant> grant(const QString &text)
{
    using G = ReplayAuthorization::Grant;
    return lookUp<G>(text, {{"none", G::none}, {"whenInUse", G::whenInUse}, {"always", G::always}});
}

std::optional<LocationAccuracyAuthorization> accuracy(const QString &text)
{
    using A = LocationAccuracyAuthorization;
    return lookUp<A>(text, {{"full", A::fullAccuracy}, {"reduced", A::reducedAccuracy}});
}

// Kept in step by hand with the table in grant, as accuracyNames is with the one in accuracy.
QStringList grantNames()
{
    return {QStringLiteral("none"), QStringLiteral("whenInUse"), QStringLiteral("always")};
}

QStringList accuracyNames()
{
    return {QStringLiteral("full"), QStringLiteral("reduced")};
}

} // namespace ReplayAuthorizationTexts

namespace {

// Used when a route has a single fix or all its fixes share one time. It keeps the loop length
// above zero, which setFeedRunning divides by.
constexpr qint64 kFallbackGapMs = 1000;

// The gap the route usually keeps between fixes: the median of its gaps.
qint64 typicalGap(const QList<qint64> &offsets)
{
    QList<qint64> gaps;
    for (qsizetype i = 1; i < offsets.size(); ++i) {
        // Fixes that share an offset leave no gap, and counting zeros would pull the median down.
        if (offsets[i] > offsets[i - 1])
            gaps.append(offsets[i] - offsets[i - 1]);
    }
    if (gaps.isEmpty())
        return kFallbackGapMs;
    // Only the middle element needs its sorted place. Gaps of 1000, 1000 and 5000 give 1000, so
    // one long stop does not count; with an even number the upper middle is taken, so 1000 and
    // 3000 give 3000.
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    return gaps[gaps.size() / 2];
}

bool isAuthorized(LocationAuthorizationStatus status)
{
    return status == LocationAuthorizationStatus::authorizedAlways
           || status == LocationAuthorizationStatus::authorizedWhenInUse;
}

} // namespace

ReplayLocationProvider::ReplayLocationProvider(QList<LocationSample> route, LocationClock &clock,
                                               ReplayAuthorization authorization, QObject *parent)
    : LocationProvider(parent), m_route(std::move(route)), m_clock(clock), m_authorization(authorization),
      m_status(authorization.initialStatus)
{
    // A fix whose time goes back comes together with the one before it, and the route's later fixes
    // keep their own times.
    qint64 offset = 0;
    for (const LocationSample &fix : std::as_const(m_route)) {
        // Offsets never decrease, which the binary search in setFeedRunning relies on. Fix times
        // of 0, 5, 3 and 8 s become 0, 5000, 5000 and 8000.
        offset = std::max(offset, m_route.first().timestamp.msecsTo(fix.timestamp));
        m_offsets.append(offset);
    }
    // For those offsets the gaps are 5000 and 3000, the typical gap is 5000 and one pass lasts
    // 13000 ms.
    m_loop = offset + typicalGap(m_offsets);
}

ReplayLocationProvider::~ReplayLocationProvider() = default;

void ReplayLocationProvider::requestWhenInUseAuthorization()
{
    request(Request::whenInUse);
}

void ReplayLocationProvider::requestAlwaysAuthorization()
{
    request(Request::always);
}

// Only the first request in an empty queue arms the timer; later ones join the same round.
void ReplayLocationProvider::request(Request request)
{
    // Like a permission dialog, the answer comes after the caller has returned.
    if (m_pendingRequests.isEmpty())
        m_answerTimer = m_clock.schedule(std::chrono::milliseconds(0), std::chrono::milliseconds(0), false,
                                         [this] { answerPending(); });
    m_pendingRequests.append(request);
}

void ReplayLocationProvider::answerPending()
{
    using S = LocationAuthorizationStatus;
    using G = ReplayAuthorization::Grant;
    // The queue is emptied first, so a request made by a listener during this loop gets a round of
    // its own.
    const QList<Request> requests = std::exchange(m_pendingRequests, {});
    for (const Request request : requests) {
        // Each request starts from the status the one before it left. With grant always, a queued
        // whenInUse and always move notDetermined to authorizedWhenInUse and then to
        // authorizedAlways, with two signals. Denied and restricted never change.
        S answer = m_status;
        if (m_status == S::notDetermined) {
            switch (m_authorization.grant) {
            case G::none:
                answer = S::denied;
                break;
            case G::whenInUse:
                answer = S::authorizedWhenInUse;
                break;
            case G::always:
                answer = request == Request::always ? S::authorizedAlways : S::authorizedWhenInUse;
                break;
            }
        } else if (m_status == S::authorizedWhenInUse && request == Request::always
                   && m_authorization.grant == G::always) {
            answer = S::authorizedAlways;
        }
        // An unchanged status is not reported, as when the user dismisses an upgrade prompt.
        if (answer != m_status) {
            // Stored before the signal, since listeners read the status back.
            m_status = answer;
            emit authorizationChanged();
        }
    }
}

void ReplayLocationProvider::setFeedRunning(bool running)
{
    if (!running || m_route.isEmpty()) {
        m_fixTimer.reset();
        return;
    }
    // Set on the first start only; a new origin at each restart would send the route back to its
    // beginning.
    if (!m_origin)
        m_origin = m_clock.now();
    const qint64 elapsed = elapsedMilliseconds();
    const qint64 within = elapsed % m_loop;
    // Finds the last fix already passed. The first offset is 0, so the index cannot fall below 0.
    // With offsets 0, 5000, 5000, 8000 and a loop of 13000, an elapsed 19000 is pass 1 at 6000,
    // which gives index 2.
    const auto passed = std::upper_bound(m_offsets.cbegin(), m_offsets.cend(), within);
    m_next = Cursor{elapsed / m_loop, qsizetype(passed - m_offsets.cbegin()) - 1};
    // A receiver that is switched on reports where it is right away.
    m_fixTimer = m_clock.schedule(std::chrono::milliseconds(0), std::chrono::milliseconds(0), false,
                                  [this] { deliverDue(); });
}

void ReplayLocationProvider::deliverDue()
{
    // Read once so that all fixes of a batch carry the same time.
    const QDateTime now = m_clock.now();
    const qint64 elapsed = elapsedMilliseconds();
    QList<LocationSample> fixes;
    qint64 latestDue = -1;
    // Fixes with the same due time stay together as one batch, while a later due time replaces
    // what was collected. The loop ends because every new pass adds a positive loop length.
    while (dueMilliseconds(m_next) <= elapsed) {
        const qint64 due = dueMilliseconds(m_next);
        // After a late wake-up (a suspended machine) only where the route is now counts.
        if (due != latestDue)
            fixes.clear();
        latestDue = due;
        fixes.append(live(m_route[m_next.index], now));
        if (++m_next.index == m_route.size())
            m_next = Cursor{m_next.pass + 1, 0};
    }
    // Armed before delivering: whoever receives the fixes may stop or restart the feed.
    const qint64 wait = std::max<qint64>(0, dueMilliseconds(m_next) - elapsed);
    m_fixTimer = m_clock.schedule(std::chrono::milliseconds(wait), std::chrono::milliseconds(0), false,
                                  [this] { deliverDue(); });
    // The cursor and the timer have moved on even without permission, so a grant in mid-route
    // takes effect with the next due fix.
    if (!fixes.isEmpty() && isAuthorized(m_status))
        deliver(fixes);
}

// Counted from the origin: in the 13000 ms loop above, index 3 of pass 1 is due at 21000.
qint64 ReplayLocationProvider::dueMilliseconds(const Cursor &cursor) const
{
    return cursor.pass * m_loop + m_offsets[cursor.index];
}

qint64 ReplayLocationProvider::elapsedMilliseconds() const
{
    // A clock set back to before the origin counts as 0; a negative value would give a negative
    // remainder and an invalid cursor. The origin must be set, which setFeedRunning does before it
    // arms the timer.
    return std::max<qint64>(0, m_origin->msecsTo(m_clock.now()));
}

LocationSample ReplayLocationProvider::live(const LocationSample &fix, const QDateTime &now) const
{
    LocationSample sample = fix;
    sample.timestamp = now;
    if (m_authorization.accuracy == LocationAccuracyAuthorization::reducedAccuracy) {
        // A latitude of 40.4168 becomes 4041.68 steps, rounds to 4042 and comes out as 40.42.
        sample.latitude = std::round(fix.latitude * kReducedStepsPerDegree) / kReducedStepsPerDegree;
        sample.longitude = std::round(fix.longitude * kReducedStepsPerDegree) / kReducedStepsPerDegree;
        // An accuracy of 12 m is raised to 1000 and one of 1500 stays, while a negative value
        // keeps its meaning of unknown.
        if (fix.horizontalAccuracy >= 0)
            sample.horizontalAccuracy = std::max(fix.horizontalAccuracy, kReducedAccuracyMeters);
    }
    return sample;
}

} // namespace quedra
