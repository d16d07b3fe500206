#pragma once

#include "UploadOutcome.h"

#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>

// Uploads with the curl command line as the yardstick: one PUT of the whole file, streamed.
class CurlUploader {
public:
    explicit CurlUploader(QString curlProgram);

    // Times curl from its start to its end; its answer body goes to `answerFile`.
    QCoro::Task<UploadOutcome> upload(QUrl sessionURL, QString file, QString answerFile,
                                      std::chrono::milliseconds giveUpAfter);

private:
    QString m_program;
};
