#pragma once

#include "platform/AppPaths.h"
#include "platform/BuildConfiguration.h"

#include <QString>

namespace quedra {

class AppModel;
class UploadStatus;

// A plain-text account of the model's state, for the headless run and its operators.
QString headlessReport(AppModel &model, const AppPaths &paths, const UploadStatus &uploads,
                       const InfoDictionary &info);

} // namespace quedra
