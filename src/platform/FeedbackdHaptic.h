#pragma once

#include "platform/ScreenParts.h"

#include <QDBusConnection>
#include <QString>

namespace quedra {

// The success vibration through feedbackd (org.sigxcpu.Feedback on the session bus), the
// feedback daemon of Linux phones. Where it is not running nothing happens.
class FeedbackdHaptic final : public SuccessHaptic {
public:
    // `applicationID` in reverse-DNS form, as feedbackd expects it.
    FeedbackdHaptic(QDBusConnection sessionBus, QString applicationID);

    void play() override;
    bool isAvailable() const;

    // The event of feedbackd's naming for a finished task; its "quiet" profile vibrates without
    // a sound, which would give away a phone meant to look switched off.
    static inline const QString successEvent = QStringLiteral("timeout-completed");
    static inline const QString quietProfile = QStringLiteral("quiet");

private:
    QDBusConnection m_bus;
    QString m_applicationID;
};

} // namespace quedra
