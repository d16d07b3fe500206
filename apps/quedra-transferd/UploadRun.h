#pragma once

#include "drive/UploadRule.h"
#include "uploads/TransferTask.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QNetworkReply>
#include <QObject>
#include <QTimer>

#include <memory>

class QFile;
class QNetworkAccessManager;

namespace quedra::transferd {

class UploadBody;

// One upload: the request replayed with the file streamed as its body. Ends exactly once, with
// finished(), on every path (answer, transport error, timeout, cancel). The answer is read as the
// app's own upload reads it (CappedReplyBody, cutAnswerFailure), so both report the same outcome.
class UploadRun : public QObject {
    Q_OBJECT
public:
    // The longest a task may run in total, whatever the traffic.
    static constexpr std::chrono::hours kLifetime{24 * 7};

    UploadRun(QNetworkAccessManager &network, TransferRequest request, std::unique_ptr<QFile> body,
              QObject *parent = nullptr);
    ~UploadRun() override;

    void start();
    // Ends the upload now; finished() is emitted before this returns.
    void cancel();

Q_SIGNALS:
    void finished(const quedra::TaskOutcome &outcome);

private:
    void noteProgress();
    void checkStall();
    // The silence or the lifetime limit ran out: the upload ends as timed out.
    void giveUp();
    void finish();
    void end(TaskOutcome outcome);
    std::optional<Failure> transportError() const;

    QNetworkAccessManager &m_network;
    TransferRequest m_request;
    std::unique_ptr<QFile> m_body;
    std::unique_ptr<UploadBody> m_upload;
    QNetworkReply *m_reply = nullptr;
    const qint64 m_stallLimit; // ms; 0 means no limit
    QTimer m_stall;
    QElapsedTimer m_sinceProgress;
    QTimer m_lifetime;
    std::unique_ptr<CappedReplyBody> m_answer;
    bool m_deadlineRanOut = false;
    bool m_ended = false;
};

// Where the agent sends an upload: the session rule (drive/UploadRule.h) against the upload
// endpoint the agent was configured with.
bool isAllowedUploadURL(const QUrl &url, const QUrl &uploadEndpoint);

} // namespace quedra::transferd
