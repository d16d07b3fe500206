#pragma once

#include <QObject>

#include <memory>

namespace quedra {

class AppModel;
class IdleInhibitor;
class LogindInhibitor;

// A device without a screen of the app's own (a body-cam run from a terminal or a service) must
// not idle into suspend while it records: while the model records, the session's idle inhibitor
// and a logind sleep lock are held; they are given back when the incident pauses or ends.
class RecordingKeepAwake : public QObject {
    Q_OBJECT
public:
    RecordingKeepAwake(AppModel &model, std::unique_ptr<IdleInhibitor> idle, std::unique_ptr<LogindInhibitor> sleep,
                       QObject *parent = nullptr);
    ~RecordingKeepAwake() override;

    bool isHolding() const { return m_holding; }

private:
    void follow();

    AppModel &m_model;
    std::unique_ptr<IdleInhibitor> m_idle;
    std::unique_ptr<LogindInhibitor> m_sleep;
    bool m_holding = false;
};

} // namespace quedra
