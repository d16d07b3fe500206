/*
 * Writes the app's state as plain text for a terminal: build, paths, incidents, uploads and the
 * recording phase. Values are read from the model and the upload status as they are at the call,
 * and the finished text is returned for the caller to print.
 */
#include "HeadlessReport.h"

#include "core/AppModel.h"
#include "platform/BuildConfiguration.h"
#include "storage/DisplayTexts.h"
#include "uploads/UploadStatus.h"

#include <QMetaEnum>
#include <QTextStream>

namespace quedra {
namespace {

// Works for enums registered with Qt's meta-object system and prints the enumerator's name as
// written in the code, so renaming one changes the report. A value without an enumerator gives
// empty text.
template <typename Enum>
QString enumText(Enum value)
{
    return QString::fromLatin1(QMetaEnum::fromType<Enum>().valueToKey(static_cast<int>(value)));
}

} // namespace

QString headlessReport(AppModel &model, const AppPaths &paths, const UploadStatus &uploads,
                       const InfoDictionary &info)
{
    QString text;
    QTextStream out(&text);
    out << "Quedra " << BuildConfiguration::appVersion(info) << " (build " << BuildConfiguration::buildNumber(info) << ", "
        << BuildConfiguration::buildTag(info) << ")\n";
    out << "data directory: " << paths.dataDirectory << "\n";
    out << "settings file: " << paths.settingsFilePath() << "\n";
    // Depends only on whether the build information yields a client ID; it says nothing about
    // whether an account is signed in.
    out << "google drive: "
        << (BuildConfiguration::readGoogleClientID(info) ? QStringLiteral("configured")
                                                     : QStringLiteral("not configured (GOOGLE_IOS_CLIENT_ID is empty)"))
        << "\n";
    const QList<Incident> incidents = model.incidents().incidents();
    out << "incidents: " << incidents.size() << "\n";
    for (const Incident &incident : incidents) {
        // Counted per incident from the upload status: four blocks with one uploaded print as \"4
        // blocks (1 in Drive)\".
        int uploaded = 0;
        for (const IncidentChunk &chunk : incident.chunks)
            uploaded += uploads.chunkState(chunk.id).kind == ChunkState::Kind::uploaded;
        out << "  " << uuidText(incident.id) << "  " << incident.driveFolderName << "  "
            << incident.chunks.size() << " blocks (" << uploaded << " in Drive), "
            << DisplayTexts::durationText(incident.totalDuration()) << ", " << incident.totalBytes() << " bytes"
            << (incident.isOpen() ? ", open" : "") << "\n";
    }
    out << "uploads waiting: " << uploads.pendingChunkCount() << " blocks";
    // The reason is optional and follows in brackets on the same line, which is why the newline is
    // written separately.
    if (const auto reason = uploads.blockedReason())
        out << " (" << *reason << ")";
    out << "\n";
    // Seconds are rounded to the nearest whole number, so 12.4 prints as 12 and 12.6 as 13; bytes
    // are exact.
    out << "not yet in Drive: " << qRound64(uploads.secondsAtRisk()) << " s of video, " << uploads.bytesAtRisk()
        << " bytes" << (uploads.isStreaming() ? " (the open block is streaming)" : "") << "\n";
    // One line for each problem, and none at all when there are no problems.
    for (const QString &problem : uploads.problems())
        out << "uploads blocked: " << problem << "\n";
    if (const auto folder = uploads.rootFolderURL())
        out << "drive folder: " << folder->toString() << "\n";
    out << "phase: " << enumText(model.phase()) << "\n";
    // The ID is dereferenced only after the test that one is set; otherwise the word \"none\"
    // stands in its place.
    out << "active incident: " << (model.activeIncidentID() ? uuidText(*model.activeIncidentID()) : QStringLiteral("none"))
        << "\n";
    out << "locked: " << (model.isLocked() ? "yes" : "no") << "\n";
    out << "resumes when the camera runs: " << (model.resumeRecordingWhenReady() ? "yes" : "no") << "\n";
    out << "camera access: " << enumText(model.cameraAccess()) << "\n";
    // The elapsed time is measured against the present moment in UTC, so two reports during a
    // recording can differ.
    out << "recorded time of the active incident: "
        << DisplayTexts::durationText(model.elapsedRecordingTime(QDateTime::currentDateTimeUtc())) << "\n";
    return text;
}

} // namespace quedra
