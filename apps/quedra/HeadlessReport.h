#pragma once

#include "location/LocationBackend.h"
#include "platform/AppPaths.h"
#include "platform/BuildConfiguration.h"

#include <QString>

#include <optional>

namespace quedra {

class AppModel;
class UploadStatus;

// A plain-text account of the model's state, for the headless run and its operators.
QString headlessReport(AppModel &model, const AppPaths &paths, const UploadStatus &uploads,
                       const InfoDictionary &info, const PositionOrigin &positions);

// The report's line on where positions come from ("positions: ...").
QString positionsLine(const PositionOrigin &positions);
// What the user is told on start when the positions are not the device's own: none at all, or
// simulated ones. Nothing for a real source.
std::optional<QString> positionsNotice(const PositionOrigin &positions);

} // namespace quedra
