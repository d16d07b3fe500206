#pragma once

#include <QObject>
#include <QUrl>
#include <QUuid>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace quedra {

class IncidentStore;
class UploadStatus;

// What the incident list and detail show, read from the incident store and the upload status, and the one
// change they make: deleting incidents. Exposed to QML as the singleton Incidents; `rows` and `revision`
// change whenever the store, the upload status or the active incident does.
class IncidentScreens : public QObject {
    Q_OBJECT
    // One map per incident, newest first: id, title, isActive, summary, driveText, allInDrive.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(int revision READ revision NOTIFY changed)
public:
    struct Hooks {
        // The incident being recorded or paused, which cannot be deleted.
        std::function<std::optional<QUuid>()> activeIncidentID;
        // Drops the incident's queued and finished upload jobs and its cached Drive folder; must not block.
        std::function<void(QUuid)> forgetIncident;
        // Opens a web address outside the app.
        std::function<bool(const QUrl &)> openUrl;
    };

    IncidentScreens(IncidentStore &store, UploadStatus &uploads, Hooks hooks, QObject *parent = nullptr);

    QVariantList rows() const;
    int revision() const { return m_revision; }

    // exists; title; startText; endText (empty while open); durationText; sizeText; folderUrl (empty while
    // the Drive folder is unknown); chunks: one map per block with index, title, subtitle, state (the
    // upload state's name) and message (the waiting or failed state's text).
    Q_INVOKABLE QVariantMap detail(const QString &incidentID) const;
    Q_INVOKABLE bool canDelete(const QString &incidentID) const;
    // Deletes each incident except the active one, and has the upload pipeline forget it.
    Q_INVOKABLE void deleteIncidents(const QStringList &incidentIDs);
    Q_INVOKABLE bool openDriveFolder(const QString &incidentID) const;

public slots:
    // The active incident changed.
    void refresh();

signals:
    void changed();

private:
    IncidentStore &m_store;
    UploadStatus &m_uploads;
    Hooks m_hooks;
    int m_revision = 0;
};

} // namespace quedra
