#pragma once

#include <QString>

// The shape of a long history: every incident ended, with the same number of blocks.
struct HistoryShape {
    int incidents = 500;
    int blocksPerIncident = 60;
};

// Writes a data directory as the app leaves it after a long use: each incident's incident.json, route
// log and block files (empty: the start reads the names, never the bytes), and the upload queue with a job
// for every block and route log, all done except those of the newest incident. Written with the codecs
// the app itself reads. Empty on success, else what failed.
QString writeHistory(const QString &dataDirectory, const HistoryShape &shape);
