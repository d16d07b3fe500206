#include "OrderlyExit.h"

#include "AppComposition.h"
#include "UploadEngine.h"

#include "capture/CaptureEngine.h"
#include "core/AppModel.h"
#include "uploads/UploadCoordinator.h"

#include <QPointer>

namespace quedra {

OrderlyExit::OrderlyExit(AppComposition &services, QObject *parent) : QObject(parent), m_services(services) {}

void OrderlyExit::begin(std::function<void()> done)
{
    if (std::exchange(m_begun, true))
        return;
    m_done = std::move(done);
    // The user's brightness first: whatever the rest takes, the display is not left dark when the
    // process is gone.
    m_services.giveBackBrightness();
    // The capture stops with the block it closes: frames still arriving before the process ends
    // would otherwise open a block that nothing closes or lists. The model stays recording, so the
    // next start goes on with the incident.
    if (m_services.model().phase() == AppModel::RecorderPhase::recording)
        m_services.capture().stopRecording([this] { handOver(); });
    else
        handOver();
}

void OrderlyExit::handOver()
{
    // Called back on the coordinator's thread, possibly after this object is gone: only this
    // object's own thread may look at the pointer.
    m_services.uploads().coordinator().whenSettled(kHandOverBudget, [self = QPointer<OrderlyExit>(this)] {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self] {
            if (self && self->m_done)
                std::exchange(self->m_done, {})();
        }, Qt::QueuedConnection);
    });
}

} // namespace quedra
