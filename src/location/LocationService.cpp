/*
 * Decides which incoming fixes become published samples and how hard the receiver works for them.
 * A change of settings or of permission ends in one reconfiguration step, which drops both timers
 * and any open window and then sets up the provider afresh from the stored members. Incoming fixes
 * are filtered first, then either thinned by elapsed time or compared within a window whose best
 * one goes out when it closes. Every published fix passes through the same final step, which
 * stores it before any signal is emitted.
 */
#include "location/LocationService.h"

#include <cmath>
#include <utility>

namespace quedra {
namespace {

using std::chrono::milliseconds;

// Longest a window keeps the precise receiver on when no good-enough fix arrives.
constexpr milliseconds kWindowLength{20'000};
// Fixes further than this from now, either way, are leftovers or come from a wrong clock.
constexpr qint64 kMaxFixAgeMs = 60'000;

// Rounds to the nearest millisecond instead of cutting off, so 2.5 s gives 2500 and 0.0006 s gives
// 1.
milliseconds fromSeconds(double seconds)
{
    return milliseconds(qRound64(seconds * 1000));
}

DesiredAccuracy desiredAccuracy(LocationAccuracyOption option)
{
    return option == LocationAccuracyOption::best ? DesiredAccuracy::best : DesiredAccuracy::nearestTenMeters;
}

} // namespace

LocationService::LocationService(LocationProvider &provider, LocationClock &clock, QObject *parent)
    : LocationSampling(parent),
      m_provider(provider),
      m_clock(clock),
      m_authorizationStatus(provider.authorizationStatus()),
      m_accuracyAuthorization(provider.accuracyAuthorization())
{
    // Permission was already read in the initialiser list, so these connections only carry later
    // changes. Nothing starts here because the mode begins as off.
    connect(&m_provider, &LocationProvider::authorizationChanged, this, &LocationService::handleAuthorizationChange);
    connect(&m_provider, &LocationProvider::locationsUpdated, this, &LocationService::handleLocations);
    // A failed attempt changes nothing: the next fix is handled as usual.
}

LocationService::~LocationService() = default;

QVariant LocationService::latestValue() const
{
    return m_latest ? QVariant::fromValue(*m_latest) : QVariant();
}

void LocationService::setMode(LocationMode mode, LocationAccuracyOption accuracy, LocationUpdateInterval interval)
{
    using namespace LocationAccuracyOptions;
    using namespace LocationUpdateIntervals;
    // Compared with the stored values, so a first call with off, best and minutes1, the initial
    // members, only emits the signal.
    const bool changed = mode != m_mode || rawValue(accuracy) != rawValue(m_accuracy)
                         || rawValue(interval) != rawValue(m_interval);
    m_mode = mode;
    m_accuracy = accuracy;
    m_interval = interval;
    // Emitted even when nothing changed, and after all three members are stored, so a listener
    // reads the new settings.
    emit modeChanged();
    if (changed)
        reconfigure();
}

// In continuous mode, forgetting the last publishing time lets the next accepted fix skip the gap
// test. Otherwise a fresh window opens, while the repeating sample timer keeps its own schedule.
void LocationService::requestImmediateSample()
{
    if (!isAuthorized() || !isSampling())
        return;
    if (LocationUpdateIntervals::isContinuous(m_interval))
        m_lastPublished.reset();
    else
        beginWindow();
}

void LocationService::requestLocationAuthorization()
{
    switch (m_authorizationStatus) {
    case LocationAuthorizationStatus::authorizedWhenInUse:
        m_provider.requestAlwaysAuthorization();
        break;
    case LocationAuthorizationStatus::notDetermined:
        // Remembered until handleAuthorizationChange sees the when-in-use grant. It is set before
        // the request so that even an immediate answer would find it.
        m_wantsAlwaysUpgrade = true;
        m_provider.requestWhenInUseAuthorization();
        break;
    default:
        break;
    }
}

bool LocationService::isAuthorized() const
{
    return m_authorizationStatus == LocationAuthorizationStatus::authorizedAlways
           || m_authorizationStatus == LocationAuthorizationStatus::authorizedWhenInUse;
}

// keepAlive is left out on purpose: the receiver runs in that mode, but handleLocation drops its
// fixes.
bool LocationService::isSampling() const
{
    return m_mode == LocationMode::preview || m_mode == LocationMode::incident;
}

void LocationService::handleAuthorizationChange()
{
    m_authorizationStatus = m_provider.authorizationStatus();
    emit authorizationStatusChanged();
    m_accuracyAuthorization = m_provider.accuracyAuthorization();
    emit accuracyAuthorizationChanged();
    if (m_authorizationStatus == LocationAuthorizationStatus::authorizedWhenInUse && m_wantsAlwaysUpgrade) {
        // Cleared before asking, so a further change that still reads when-in-use does not ask a
        // second time.
        m_wantsAlwaysUpgrade = false;
        m_provider.requestAlwaysAuthorization();
    }
    reconfigure();
}

// Works from any earlier state. The best fix of an open window is lost, but m_latest and
// m_lastPublished survive, so the minimum gap still counts across a change of settings.
void LocationService::reconfigure()
{
    m_sampleTimer.reset();
    m_windowTimer.reset();
    m_isSamplingWindow = false;
    m_bestInWindow.reset();

    if (!isAuthorized() || m_mode == LocationMode::off) {
        if (m_isUpdating) {
            m_provider.stopUpdatingLocation();
            m_isUpdating = false;
        }
        m_provider.stopMonitoringSignificantLocationChanges();
        m_provider.setAllowsBackgroundLocationUpdates(false);
        return;
    }

    const bool background = m_mode == LocationMode::incident || m_mode == LocationMode::keepAlive;
    m_provider.setAllowsBackgroundLocationUpdates(background);
    m_provider.setShowsBackgroundLocationIndicator(background);
    // Background updates are allowed under either grant, but significant-change monitoring runs
    // only with the always grant.
    if (background && m_authorizationStatus == LocationAuthorizationStatus::authorizedAlways)
        m_provider.startMonitoringSignificantLocationChanges();
    else
        m_provider.stopMonitoringSignificantLocationChanges();

    // Checked before the interval, so this mode never arms a timer or opens a window.
    if (m_mode == LocationMode::keepAlive) {
        m_provider.setDesiredAccuracy(DesiredAccuracy::threeKilometers);
        startUpdates();
        return;
    }
    if (LocationUpdateIntervals::isContinuous(m_interval)) {
        m_provider.setDesiredAccuracy(desiredAccuracy(m_accuracy));
        startUpdates();
        return;
    }
    // The first window opens at once instead of after a full interval. With a 60 s interval,
    // windows open at 0, 60 and 120 s.
    startUpdates();
    beginWindow();
    m_sampleTimer = m_clock.schedule(fromSeconds(LocationUpdateIntervals::seconds(m_interval)),
                                     fromSeconds(LocationUpdateIntervals::timerTolerance(m_interval)), true,
                                     [this] { beginWindow(); });
}

void LocationService::startUpdates()
{
    if (!m_isUpdating)
        m_provider.startUpdatingLocation();
    m_isUpdating = true;
}

// Also restarts a window that is already open: replacing the timer cancels the old deadline, so
// the new window gets its full length.
void LocationService::beginWindow()
{
    m_isSamplingWindow = true;
    m_bestInWindow.reset();
    m_provider.setDesiredAccuracy(desiredAccuracy(m_accuracy));
    m_windowTimer = m_clock.schedule(kWindowLength, milliseconds(0), false, [this] { endWindow(); });
}

void LocationService::endWindow()
{
    m_windowTimer.reset();
    // Moved into a local so that a window opened by a listener during publishing starts empty. A
    // window that saw no usable fix publishes nothing.
    const std::optional<LocationSample> best = std::exchange(m_bestInWindow, std::nullopt);
    m_isSamplingWindow = false;
    // The receiver rests before the sample goes out, so that whatever the sample sets off (even
    // a new mode with a window of its own) starts from a closed window.
    if (isSampling() && !LocationUpdateIntervals::isContinuous(m_interval))
        m_provider.setDesiredAccuracy(DesiredAccuracy::threeKilometers);
    if (best)
        publishSample(*best);
}

// Order matters: if the second of three fixes closes the window, the third is already treated as
// one that came between windows.
void LocationService::handleLocations(const QList<LocationSample> &fixes)
{
    for (const LocationSample &fix : fixes)
        handleLocation(fix);
}

void LocationService::handleLocation(const LocationSample &fix)
{
    // NaN must go here: stored as a window's first fix it would stay the best, since no later
    // accuracy compares as less than NaN.
    if (std::isnan(fix.horizontalAccuracy) || fix.horizontalAccuracy < 0)
        return;
    if (!isSampling())
        return;
    // With the clock at 12:00:00, a fix stamped 11:59:00 is kept and one stamped 11:58:59 is
    // dropped.
    if (!fix.timestamp.isValid() || std::abs(m_clock.now().msecsTo(fix.timestamp)) > kMaxFixAgeMs)
        return;

    if (LocationUpdateIntervals::isContinuous(m_interval)) {
        // With a gap of 2 s, fixes arriving at 0, 1 and 2 s publish the first and the third.
        const double gapMs = LocationUpdateIntervals::minimumGap(m_interval) * 1000;
        if (m_lastPublished && double(m_lastPublished->msecsTo(m_clock.now())) < gapMs)
            return;
        publishSample(fix);
        return;
    }
    if (m_isSamplingWindow) {
        // On equal accuracy the earlier fix stays.
        if (!m_bestInWindow || fix.horizontalAccuracy < m_bestInWindow->horizontalAccuracy)
            m_bestInWindow = fix;
        // With a threshold of 10 m, accuracies of 40, 25 and 8 m publish the 8 m fix at once,
        // while 40, 25 and 30 m publish the 25 m fix at the deadline.
        if (fix.horizontalAccuracy <= LocationAccuracyOptions::goodEnoughAccuracy(m_accuracy))
            endWindow();
        return;
    }
    // Between windows only the very first position goes out, so the screens have one at once.
    if (!m_latest)
        publishSample(fix);
}

void LocationService::publishSample(const LocationSample &fix)
{
    // Recorded for windowed samples too, so a switch to continuous mode measures its first gap
    // from the last one.
    m_lastPublished = m_clock.now();
    m_latest = fix;
    emit latestChanged();
    emit sample(fix);
}

} // namespace quedra
