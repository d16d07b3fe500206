/*
 * Asks feedbackd over the session bus to play the success event, after checking at each call that
 * the service can be reached.
 */
#include "platform/FeedbackdHaptic.h"

#include "platform/BusService.h"

#include <QVariantMap>

namespace quedra {
namespace {

const QString feedbackService = QStringLiteral("org.sigxcpu.Feedback");
const QString feedbackPath = QStringLiteral("/org/sigxcpu/Feedback");
const QString feedbackInterface = QStringLiteral("org.sigxcpu.Feedback");
// Each feedback of the event runs once.
constexpr qint32 runOnce = -1;

} // namespace

FeedbackdHaptic::FeedbackdHaptic(QDBusConnection sessionBus, QString applicationID)
    : m_bus(std::move(sessionBus))
    , m_applicationID(std::move(applicationID))
{
}

bool FeedbackdHaptic::isAvailable() const
{
    return serviceReachable(m_bus, feedbackService);
}

void FeedbackdHaptic::play()
{
    if (!isAvailable())
        return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(feedbackService, feedbackPath, feedbackInterface, QStringLiteral("TriggerFeedback"));
    const QVariantMap hints{{QStringLiteral("profile"), quietProfile}};
    // The argument types make up the call's signature, ssa{sv}i, so the last one has to stay a
    // 32-bit integer.
    call << m_applicationID << successEvent << hints << runOnce;
    // Sent without waiting for a reply; an error from the daemon goes unnoticed here.
    m_bus.send(call);
}

} // namespace quedra
