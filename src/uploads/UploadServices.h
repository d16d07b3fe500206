#pragma once

#include "drive/AccessTokenSource.h"
#include "drive/HttpExchange.h"
#include "drive/Result.h"

#include <QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>
#include <QUuid>

namespace quedra {

// What the coordinator needs to know of the Google account before a pass.
struct CredentialState {
    bool hasTokens = false;
    bool needsReauthorization = false;
};

// The account as the upload pipeline sees it: token presence, and valid access tokens for Drive.
class UploadCredentials : public AccessTokenSource {
public:
    virtual QCoro::Task<CredentialState> credentialState() = 0;
};

// Uploads that outlive the process: handed to the background transfer agent, reported back later
// (also after a relaunch) through the coordinator's handleTaskCompletion.
class BackgroundUploads {
public:
    virtual ~BackgroundUploads() = default;
    // Starts an upload of `filePath` with `request`; the description is the job id. The result is
    // the task identifier.
    virtual QCoro::Task<Result<qint64>> startUploadTask(PreparedRequest request, QString filePath,
                                                       QString description) = 0;
    // The tasks still running, each with its description (the job id it was started with).
    virtual QCoro::Task<QHash<qint64, QString>> activeTasks() = 0;
    virtual QCoro::Task<> cancel(QSet<qint64> taskIDs) = 0;
};

} // namespace quedra
