#pragma once

#include "drive/HttpExchange.h"

class QNetworkAccessManager;

namespace quedra {

// Sends the request with the file as its body, streamed from disk, and waits for the answer.
// Used while the app is not active, when the process itself carries the bytes.
QCoro::Task<Result<HttpAnswer>> uploadFile(QNetworkAccessManager &network, PreparedRequest request, QString filePath);

} // namespace quedra
