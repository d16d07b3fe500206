#pragma once

#include "drive/HttpExchange.h"

class QNetworkAccessManager;

namespace quedra {

// Sends the request with the file as its body, streamed from disk, and waits for the answer.
// Used while the app is not active, when the process itself carries the bytes. The answer is read
// as the agent reads it: capped at kMaxAnswerBodyBytes as it arrives, a cut success failing with
// cutAnswerFailure.
QCoro::Task<Result<HttpAnswer>> uploadFile(QNetworkAccessManager &network, PreparedRequest request, QString filePath);

} // namespace quedra
