#pragma once

#include <QString>

namespace quedra {

// Where the app keeps its files.
struct AppPaths {
    QString dataDirectory;   // incidents, the upload queue and parts, the tokens' fallback file
    QString configDirectory; // the user's key/value settings

    QString settingsFilePath() const;

    // The directories for the overrides the app was started with (empty: none; a relative one is
    // taken from the current directory). Data: `dataOverride`, else the XDG data dir of the app.
    // Config: `configOverride`, else `dataOverride` (a throwaway data dir keeps its settings beside
    // it), else the XDG config dir of the app. Call it once the application's name is set.
    static AppPaths resolve(const QString &dataOverride, const QString &configOverride);
};

} // namespace quedra
