#pragma once

#include "core/UploadLaunchControl.h"

#include <QObject>
#include <QString>

#include <functional>

namespace quedra {

class IncidentStore;
class UploadEngine;

// The launch steps and the background launches of the app: the agent connection, the network
// monitor, the background processing registration, reconciliation with what the agent did while
// the app was away, and the hand-over of background events.
class AppDelegate : public QObject, public UploadLaunchControl {
    Q_OBJECT
public:
    // `bundleIdentifier` names the background session this app owns.
    AppDelegate(UploadEngine &uploads, IncidentStore &incidents, QString bundleIdentifier, QObject *parent = nullptr);

    // In this order: the agent connection (before anything else can deliver its results), the
    // network monitor, the background processing registration, then reconciliation.
    bool didFinishLaunching();
    // The agent launched this process for the results of `identifier`'s tasks; `completion` tells
    // it the results were handled. A session that is not this app's is answered at once.
    void handleEventsForBackgroundSession(const QString &identifier, std::function<void()> completion);
    static QString backgroundSessionIdentifier(const QString &bundleIdentifier);

    // Also what the model asks for each time the app comes to the front, and when it leaves it.
    QCoro::Task<> reconcileAfterLaunch() override;
    void scheduleBackgroundProcessing() override;

signals:
    // A background launch (events or processing) finished its work; the process may end.
    void backgroundRunFinished();

private:
    void registerBackgroundProcessing();

    UploadEngine &m_uploads;
    IncidentStore &m_incidents;
    QString m_bundleIdentifier;
};

} // namespace quedra
