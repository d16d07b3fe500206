#pragma once

#include "storage/CompositionError.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <atomic>
#include <functional>
#include <memory>

namespace quedra {

class IncidentStore;

// The state of the full-screen player of one incident: the joined movie it plays, built when the
// player opens, and the exported movie it shares. Joining runs on a worker thread; its progress and
// result come back here on the main thread. Exposed to QML as the singleton IncidentPlayer.
//
//   open ──> building ──> playing (movieUrl)          startExport ──> exporting ──> exported (exportedPath)
//                    └──> failed (errorMessage)                                └──> failed (errorMessage)
//
// Joining a long incident takes seconds, so while it is being built the first block that plays is
// the movie (isPreview); the joined movie takes its place when it is ready.
class IncidentPlayer : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString incidentID READ incidentID NOTIFY incidentChanged)
    Q_PROPERTY(QString title READ title NOTIFY incidentChanged)
    Q_PROPERTY(QUrl movieUrl READ movieUrl NOTIFY movieUrlChanged)
    Q_PROPERTY(bool isPreview READ isPreview NOTIFY movieUrlChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool isBuilding READ isBuilding NOTIFY isBuildingChanged)
    Q_PROPERTY(double buildProgress READ buildProgress NOTIFY buildProgressChanged)
    Q_PROPERTY(bool isExporting READ isExporting NOTIFY isExportingChanged)
    Q_PROPERTY(double exportProgress READ exportProgress NOTIFY exportProgressChanged)
    Q_PROPERTY(QString exportedPath READ exportedPath NOTIFY exportedPathChanged)
    Q_PROPERTY(QUrl exportedUrl READ exportedUrl NOTIFY exportedPathChanged)
    Q_PROPERTY(QString shareMessage READ shareMessage NOTIFY shareMessageChanged)
public:
    struct Places {
        QString cacheDirectory;      // the joined movies the player plays
        QString temporaryDirectory;  // the exported movies
    };
    // What sharing hands to the desktop: opening a file with its application, showing it in the file
    // manager, putting text on the clipboard.
    struct Desktop {
        std::function<bool(const QUrl &)> openUrl;
        std::function<bool(const QString &)> showInFolder;
        std::function<void(const QString &)> copyText;
    };

    IncidentPlayer(IncidentStore &store, Places places, Desktop desktop, QObject *parent = nullptr);
    ~IncidentPlayer() override;

    QString incidentID() const { return m_incidentID; }
    QString title() const { return m_title; }
    QUrl movieUrl() const { return m_movieUrl; }
    bool isPreview() const { return m_isPreview; }
    QString errorMessage() const { return m_errorMessage; }
    bool isBuilding() const { return m_isBuilding; }
    double buildProgress() const { return m_buildProgress; }
    bool isExporting() const { return m_isExporting; }
    double exportProgress() const { return m_exportProgress; }
    QString exportedPath() const { return m_exportedPath; }
    QUrl exportedUrl() const { return m_exportedPath.isEmpty() ? QUrl() : QUrl::fromLocalFile(m_exportedPath); }
    QString shareMessage() const { return m_shareMessage; }

    // Shows the incident: forgets the previous one and builds the joined movie.
    Q_INVOKABLE void open(const QString &incidentID);
    // The player was closed: whatever is still being built is cancelled.
    Q_INVOKABLE void close();
    Q_INVOKABLE void startExport();
    // "Compartir": copies the exported movie where the user chose (a file URL), replacing what was there
    // only once the copy is whole.
    Q_INVOKABLE bool saveExportAs(const QUrl &destination);
    Q_INVOKABLE bool openExportedWith();
    Q_INVOKABLE bool showExportedInFolder();
    Q_INVOKABLE void copyExportedPath();

signals:
    void incidentChanged();
    void movieUrlChanged();
    void errorMessageChanged();
    void isBuildingChanged();
    void buildProgressChanged();
    void isExportingChanged();
    void exportProgressChanged();
    void exportedPathChanged();
    void shareMessageChanged();

private:
    using Cancellation = std::shared_ptr<std::atomic_bool>;

    QCoro::Task<> build(quint64 generation, QStringList blocks, Cancellation cancelled);
    QCoro::Task<> exportMovie(quint64 generation, QStringList blocks, QString name, Cancellation cancelled);
    // Progress reported on the worker thread, applied here while the same incident is shown.
    std::function<void(double)> progressSetter(quint64 generation, void (IncidentPlayer::*set)(double));
    void setBuildProgress(double value);
    void setExportProgress(double value);
    void setBuilding(bool value);
    void setExporting(bool value);
    void setErrorMessage(const QString &text);
    void setShareMessage(const QString &text);
    void setMovie(const QUrl &url, bool preview);
    void cancelWork();

    IncidentStore &m_store;
    Places m_places;
    Desktop m_desktop;
    // Each open starts a generation; results of an earlier one are dropped.
    quint64 m_generation = 0;
    Cancellation m_cancelled;
    QString m_incidentID;
    QString m_title;
    QString m_driveFolderName;
    QUrl m_movieUrl;
    bool m_isPreview = false;
    QString m_errorMessage;
    bool m_isBuilding = false;
    double m_buildProgress = 0;
    bool m_isExporting = false;
    double m_exportProgress = 0;
    QString m_exportedPath;
    QString m_shareMessage;
};

} // namespace quedra
