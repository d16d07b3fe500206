#pragma once

#include "HttpMessage.h"

#include <QByteArrayView>
#include <memory>

namespace quedra::emulator {

// One request between its head and its answer.
class PendingRequest {
public:
    enum class BodyMode { Buffer, Stream };

    virtual ~PendingRequest() = default;

    virtual BodyMode bodyMode() const { return BodyMode::Buffer; }
    // Stream mode: takes the next piece of the body. Returning false closes
    // the connection at once, without an answer.
    virtual bool consume(QByteArrayView) { return true; }
    // The connection ended before the whole body arrived (or was cut).
    virtual void connectionLost() {}
    // The whole body has arrived (buffered into request.body in Buffer mode).
    virtual Reply finish(HttpRequest &request) = 0;
};

class RequestHandler {
public:
    virtual ~RequestHandler() = default;
    virtual std::unique_ptr<PendingRequest> begin(const HttpRequest &request) = 0;
    // Parse-level failures (bad request line, oversized head) are answered by the
    // connection itself; this lets the handler shape the body.
    virtual HttpResponse protocolError(int status, const QString &message) = 0;
};

} // namespace quedra::emulator
