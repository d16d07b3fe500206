/*
 * Puts the screen's parts together for a Linux session and forwards each request to the part in
 * charge of it. The parts are owned here, and a null one turns its request into a no-op, or into
 * an empty brightness.
 */
#include "platform/LinuxScreen.h"

#include "platform/FeedbackdHaptic.h"
#include "platform/LogindBacklight.h"
#include "platform/SessionIdleInhibitor.h"

namespace quedra {
namespace {

const QString idleReason = QStringLiteral("Grabación en curso");

} // namespace

std::unique_ptr<LinuxScreen> LinuxScreen::create(const Session &session)
{
    auto backlight = std::make_unique<LogindBacklight>(session.systemBus, session.sysfsRoot);
    // Without a backlight device the part is dropped, so brightness() gives nothing and
    // setBrightness() does nothing. The other two parts are created in any case.
    if (backlight->device().isEmpty())
        backlight.reset();
    return std::make_unique<LinuxScreen>(
        std::move(backlight),
        std::make_unique<SessionIdleInhibitor>(session.sessionBus, session.systemBus, session.applicationName,
                                               idleReason),
        std::make_unique<FeedbackdHaptic>(session.sessionBus, session.applicationID));
}

LinuxScreen::LinuxScreen(std::unique_ptr<Backlight> backlight, std::unique_ptr<IdleInhibitor> idleInhibitor,
                         std::unique_ptr<SuccessHaptic> haptic)
    : m_backlight(std::move(backlight))
    , m_idleInhibitor(std::move(idleInhibitor))
    , m_haptic(std::move(haptic))
{
}

LinuxScreen::~LinuxScreen() = default;

std::optional<double> LinuxScreen::brightness() const
{
    return m_backlight ? m_backlight->brightness() : std::nullopt;
}

void LinuxScreen::setBrightness(double value)
{
    if (m_backlight)
        m_backlight->setBrightness(value);
}

// Disabling the idle timer means holding the inhibitor, so the flag is passed on as it is, not
// negated.
void LinuxScreen::setIdleTimerDisabled(bool disabled)
{
    if (m_idleInhibitor)
        m_idleInhibitor->setInhibited(disabled);
}

void LinuxScreen::playSuccessHaptic()
{
    if (m_haptic)
        m_haptic->play();
}

} // namespace quedra
