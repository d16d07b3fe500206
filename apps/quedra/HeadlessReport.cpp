/*
 * Describes the app's state as text. The report is built in one pass from the model, the upload
 * status, the paths and the build information, one fact per line in English. The origin of the
 * positions is worded twice, as an English line for the report and as a Spanish notice, and both
 * tell simulated positions from real ones.
 */
#include "HeadlessReport.h"

#include "core/AppModel.h"
#include "location/RouteFile.h"
#include "platform/BuildConfiguration.h"
#include "storage/DisplayTexts.h"
#include "uploads/UploadStatus.h"

#include <QMetaEnum>
#include <QTextStream>

namespace quedra {
namespace {

// Works for enums registered with Qt's meta-object system. A value without a key gives a null
// pointer from valueToKey, which becomes an empty string here.
template <typename Enum>
QString enumText(Enum value)
{
    return QString::fromLatin1(QMetaEnum::fromType<Enum>().valueToKey(static_cast<int>(value)));
}

// The shipped route lives in the program's resources, a path that means nothing to the reader.
bool isShippedRoute(const PositionOrigin &positions)
{
    return positions.routePath == RouteFile::defaultRoutePath();
}

// Name and device are each optional. Name "NMEA" with device "/dev/ttyUSB0" gives "the NMEA source
// on /dev/ttyUSB0"; with both empty it is "the system's source".
QString receiverText(const PositionOrigin &positions)
{
    const QString source = positions.sourceName.isEmpty() ? QStringLiteral("the system's source")
                                                           : QStringLiteral("the %1 source").arg(positions.sourceName);
    return positions.sourceDevice.isEmpty() ? source : QStringLiteral("%1 on %2").arg(source, positions.sourceDevice);
}

} // namespace

// The backend is looked at before the simulated flag, so a replayed route is called simulated
// whatever the flag says. Only a source that passes all three tests is printed as a plain
// receiver, without a warning.
QString positionsLine(const PositionOrigin &positions)
{
    using Backend = PreparedLocation::Backend;
    QString line = QStringLiteral("positions: ");
    if (positions.backend == Backend::replay)
        return line + QStringLiteral("simulated, replayed from %1; not where the device was")
                          .arg(isShippedRoute(positions) ? QStringLiteral("the route shipped with Quedra")
                                                         : QStringLiteral("the route ") + positions.routePath);
    // Empty name and device mean that no source was found; if either is filled in, a source was
    // known but did not open, and the line names it.
    if (positions.backend == Backend::none)
        return line + (positions.sourceName.isEmpty() && positions.sourceDevice.isEmpty()
                           ? QStringLiteral("none, no position source is available on this machine")
                           : QStringLiteral("none, %1 could not be opened").arg(receiverText(positions)))
               + QStringLiteral("; recording without coordinates");
    if (positions.simulated)
        return line + QStringLiteral("simulated, played back from the NMEA log of %1; not where the device was")
                          .arg(receiverText(positions));
    return line + receiverText(positions);
}

// Returns nothing for a live receiver, the one case in which there is nothing to tell the user.
// Otherwise the text says that coordinates are missing or that they are simulated.
std::optional<QString> positionsNotice(const PositionOrigin &positions)
{
    using Backend = PreparedLocation::Backend;
    if (positions.backend == Backend::none) {
        if (positions.sourceName.isEmpty() && positions.sourceDevice.isEmpty())
            return QStringLiteral("Este equipo no tiene una fuente de posición (GeoClue2 o un receptor NMEA): se graba "
                                  "sin coordenadas.");
        // The device is preferred as the more exact name. The test above has ruled out both being
        // empty, so the quotation marks always enclose something.
        return QStringLiteral("No se pudo abrir la fuente de posición «%1»: se graba sin coordenadas.")
            .arg(positions.sourceDevice.isEmpty() ? positions.sourceName : positions.sourceDevice);
    }
    if (positions.backend == Backend::replay)
        return isShippedRoute(positions)
            ? QStringLiteral("Ubicación simulada: se reproduce la ruta de demostración de Quedra.")
            : QStringLiteral("Ubicación simulada: se reproduce la ruta «%1».").arg(positions.routePath);
    if (positions.simulated)
        return QStringLiteral("Ubicación simulada: se reproduce el registro NMEA «%1».").arg(positions.sourceDevice);
    return std::nullopt;
}

// Only reads the objects it is given and returns the whole text, leaving the printing to the
// caller.
QString headlessReport(AppModel &model, const AppPaths &paths, const UploadStatus &uploads,
                       const InfoDictionary &info, const PositionOrigin &positions)
{
    QString text;
    QTextStream out(&text);
    out << "Quedra " << BuildConfiguration::appVersion(info) << " (build " << BuildConfiguration::buildNumber(info) << ", "
        << BuildConfiguration::buildTag(info) << ")\n";
    out << "data directory: " << paths.dataDirectory << "\n";
    out << "settings file: " << paths.settingsFilePath() << "\n";
    // Tells only whether this build has a client ID, not whether an account is connected.
    out << "google drive: "
        << (BuildConfiguration::readGoogleClientID(info) ? QStringLiteral("configured")
                                                     : QStringLiteral("not configured (GOOGLE_IOS_CLIENT_ID is empty)"))
        << "\n";
    const QList<Incident> incidents = model.incidents().incidents();
    out << "incidents: " << incidents.size() << "\n";
    for (const Incident &incident : incidents) {
        int uploaded = 0;
        // The comparison adds 1 for an uploaded block and 0 for any other state, failed or waiting
        // alike. Three blocks with two uploaded print as "3 blocks (2 in Drive)".
        for (const IncidentChunk &chunk : incident.chunks)
            uploaded += uploads.chunkState(chunk.id).kind == ChunkState::Kind::uploaded;
        out << "  " << uuidText(incident.id) << "  " << incident.driveFolderName << "  "
            << incident.chunks.size() << " blocks (" << uploaded << " in Drive), "
            << DisplayTexts::durationText(incident.totalDuration()) << ", " << incident.totalBytes() << " bytes"
            << (incident.isOpen() ? ", open" : "") << "\n";
    }
    out << "uploads waiting: " << uploads.pendingChunkCount() << " blocks";
    // The reason continues the line of the waiting blocks, which is why the line break is written
    // separately afterwards.
    if (const auto reason = uploads.blockedReason())
        out << " (" << *reason << ")";
    out << "\n";
    // Seconds are rounded to the nearest whole number, so 12.6 prints as 13, while the bytes are
    // exact.
    out << "not yet in Drive: " << qRound64(uploads.secondsAtRisk()) << " s of video, " << uploads.bytesAtRisk()
        << " bytes" << (uploads.isStreaming() ? " (the open block is streaming)" : "") << "\n";
    // One line for each problem, and none at all when the list is empty; the folder line below is
    // likewise left out until there is an address.
    for (const QString &problem : uploads.problems())
        out << "uploads blocked: " << problem << "\n";
    if (const auto folder = uploads.rootFolderURL())
        out << "drive folder: " << folder->toString() << "\n";
    out << positionsLine(positions) << "\n";
    out << "phase: " << enumText(model.phase()) << "\n";
    // The ID is optional and is dereferenced only after the test; without an active incident the
    // line reads "none", so it is present in every report.
    out << "active incident: " << (model.activeIncidentID() ? uuidText(*model.activeIncidentID()) : QStringLiteral("none"))
        << "\n";
    out << "locked: " << (model.isLocked() ? "yes" : "no") << "\n";
    out << "resumes when the camera runs: " << (model.resumeRecordingWhenReady() ? "yes" : "no") << "\n";
    out << "camera access: " << enumText(model.cameraAccess()) << "\n";
    // The current time is passed in UTC, so the local time zone plays no part in the elapsed time.
    out << "recorded time of the active incident: "
        << DisplayTexts::durationText(model.elapsedRecordingTime(QDateTime::currentDateTimeUtc())) << "\n";
    return text;
}

} // namespace quedra
