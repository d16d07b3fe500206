#pragma once

#include "RequestHandler.h"

#include <QFile>
#include <memory>
#include <optional>

namespace quedra::emulator {

class AnswerGate;

class DriveStore;
class UploadSessions;
struct UploadSession;

// How one PUT to a session URI is to be treated, decided from its head.
struct PutPlan {
    enum class Kind { Reject, StatusQuery, Data };
    Kind kind = Kind::Reject;
    HttpResponse rejection;
    qint64 firstByte = 0;  // file offset of the body's first byte

    static PutPlan decide(UploadSession &session, const HttpRequest &request);
};

// The session's answer to a PUT that has been taken in: the file resource
// (200) once every byte is there, else 308 with the held range. The PUT's own
// `fields` shapes the resource; without it, the opening request's.
HttpResponse sessionStateResponse(UploadSession &session, UploadSessions &sessions, DriveStore &store,
                                  const HttpRequest &request);

// Streams a PUT body into the session's part file, honouring an armed cut.
// Only bytes beyond what the session holds are written, so a client that
// resends bytes, or two transfers racing on one session, cannot corrupt it.
class UploadPutRequest : public PendingRequest {
public:
    UploadPutRequest(std::shared_ptr<UploadSession> session, UploadSessions &sessions, DriveStore &store,
                     qint64 firstByte, std::optional<qint64> cutAfter, int delayMs,
                     std::shared_ptr<AnswerGate> gate);
    ~UploadPutRequest() override;

    BodyMode bodyMode() const override { return BodyMode::Stream; }
    bool consume(QByteArrayView data) override;
    void connectionLost() override;
    Reply finish(HttpRequest &request) override;

private:
    void closePart();

    std::shared_ptr<UploadSession> m_session;
    UploadSessions &m_sessions;
    DriveStore &m_store;
    qint64 m_offset;
    std::optional<qint64> m_cutAfter;
    int m_delayMs;
    std::shared_ptr<AnswerGate> m_gate;
    qint64 m_consumed = 0;
    bool m_writeFailed = false;
    bool m_done = false;
    QFile m_part;
};

} // namespace quedra::emulator
