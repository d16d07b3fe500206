#pragma once

#include "platform/AppPaths.h"
#include "storage/Incident.h"

#include <QCoroTask>
#include <QString>

namespace quedra {

class UploadStatus;

// The incidents on the terminal, for screenless devices and scripts. Both only read the data directory
// (the incidents and the upload queue), so they are safe while the app records in another process.

// Every incident with its blocks and each block's upload state, newest first.
QString incidentListing(const QList<Incident> &incidents, const QString &incidentsRoot, const UploadStatus &uploads);
// Prints the listing; 0.
int listIncidentsOnTerminal(const AppPaths &paths);

// Writes the incident's blocks as one movie to `target` (empty: "<drive folder name>.mov" in the temporary
// directory) with a progress line on standard error and the movie's path on standard output. 0 when
// written, 1 with the Spanish reason otherwise.
QCoro::Task<int> exportIncidentOnTerminal(AppPaths paths, QString incidentID, QString target);

} // namespace quedra
