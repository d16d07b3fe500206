#pragma once

#include "DriveStore.h"
#include "FaultControl.h"
#include "OAuthState.h"
#include "RequestHandler.h"
#include "UploadSessions.h"

#include <QMap>

#include <memory>

namespace quedra::emulator {

class AnswerGate;
class FormData;

struct EmulatorOptions {
    QString dataDir;
    QString email = QStringLiteral("tester@example.com");
    int accessTokenLifetimeSeconds = 3600;
    bool verbose = false;
};

// Google's OAuth 2.0 and Drive v3 endpoints plus the /emulator control API,
// all on one origin.
class Emulator : public RequestHandler {
public:
    explicit Emulator(const EmulatorOptions &options);

    void setPort(quint16 port) { m_port = port; }

    std::unique_ptr<PendingRequest> begin(const HttpRequest &request) override;
    HttpResponse protocolError(int status, const QString &message) override;

    // Requests whose body was buffered end here.
    Reply handleBuffered(const QString &kind, HttpRequest &request);

private:
    QString classify(const HttpRequest &request) const;
    void count(const QString &kind);
    // The gate a request of `kind` answers behind when a hold is armed for it, else nothing.
    std::shared_ptr<AnswerGate> heldAnswer(const QString &kind);
    int releaseHeldAnswers();
    // POST /emulator/await: answers once `count` requests of `kind` have arrived.
    Reply awaitRequests(const HttpRequest &request);
    std::optional<HttpResponse> injectedFault(const QString &kind);
    void log(const HttpRequest &request, const QString &kind, int status) const;

    // OAuth
    HttpResponse authorize(const HttpRequest &request);
    HttpResponse token(const FormData &form, const QString &kind);
    HttpResponse revoke(const HttpRequest &request);

    // Drive
    std::optional<HttpResponse> requireAccess(const HttpRequest &request) const;
    HttpResponse listFiles(const HttpRequest &request);
    HttpResponse createFile(const HttpRequest &request);
    HttpResponse getFile(const HttpRequest &request, const QString &fileId);
    HttpResponse openUploadSession(const HttpRequest &request, const QString &existingFileId);
    std::unique_ptr<PendingRequest> beginSessionPut(const HttpRequest &request, const QString &kind);
    // Checks `parents` of new metadata; the answer is set on failure.
    std::optional<HttpResponse> checkParents(const QStringList &parents) const;

    // Control
    HttpResponse control(HttpRequest &request);
    QJsonObject stateSnapshot();
    void reset();

    EmulatorOptions m_options;
    quint16 m_port = 0;
    OAuthState m_oauth;
    DriveStore m_drive;
    UploadSessions m_uploads;
    FaultControl m_faults;
    QMap<QString, qint64> m_requestCounts;
    std::shared_ptr<AnswerGate> m_heldAnswers;
    int m_heldCount = 0;
    struct Awaiting {
        QString kind;
        qint64 count = 0;
        std::shared_ptr<AnswerGate> gate;
    };
    QList<Awaiting> m_awaiting;
    bool m_denyNextConsent = false;
};

} // namespace quedra::emulator
