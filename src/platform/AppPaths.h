#pragma once

#include <QString>

namespace quedra::AppPaths {

// Where incidents, the upload queue and upload parts live:
// $QUEDRA_DATA_DIR, else the XDG data dir of the app.
QString dataDirectory();

// Where the user's key/value settings live: $QUEDRA_CONFIG_DIR, else $QUEDRA_DATA_DIR
// (a throwaway data dir keeps its settings beside it), else the XDG config dir of the app.
QString configDirectory();

QString settingsFilePath();

} // namespace quedra::AppPaths
