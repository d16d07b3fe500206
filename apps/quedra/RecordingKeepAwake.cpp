#include "RecordingKeepAwake.h"

#include "core/AppModel.h"
#include "platform/LogindInhibitor.h"
#include "platform/ScreenParts.h"

namespace quedra {

RecordingKeepAwake::RecordingKeepAwake(AppModel &model, std::unique_ptr<IdleInhibitor> idle,
                                       std::unique_ptr<LogindInhibitor> sleep, QObject *parent)
    : QObject(parent), m_model(model), m_idle(std::move(idle)), m_sleep(std::move(sleep))
{
    connect(&model, &AppModel::phaseChanged, this, &RecordingKeepAwake::follow);
    follow();
}

RecordingKeepAwake::~RecordingKeepAwake()
{
    // Both services tie their locks to this process; given back explicitly all the same, so that a
    // run that goes on without the model (none today) holds nothing.
    if (m_holding) {
        m_idle->setInhibited(false);
        m_sleep->setHeld(false);
    }
}

void RecordingKeepAwake::follow()
{
    // The model tells of every phase it sets, also of the one it already had.
    const bool wanted = m_model.phase() == AppModel::RecorderPhase::recording;
    if (wanted == m_holding)
        return;
    m_holding = wanted;
    m_idle->setInhibited(wanted);
    m_sleep->setHeld(wanted);
}

} // namespace quedra
