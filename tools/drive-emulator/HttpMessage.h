#pragma once

#include <memory>

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QString>
#include <utility>

namespace quedra::emulator {

using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

struct HttpRequest {
    QByteArray method;
    QByteArray target;     // as sent on the request line
    QString path;          // percent-decoded path of the target
    QByteArray rawQuery;   // the part after '?', still encoded
    int versionMinor = 1;  // HTTP/1.<n>
    HeaderList headers;    // names lower-cased, in arrival order
    qint64 contentLength = 0;
    QByteArray body;       // only for requests whose body is buffered

    QByteArray header(QByteArrayView lowerCaseName) const;
    bool hasHeader(QByteArrayView lowerCaseName) const;
    bool wantsClose() const;
};

struct HttpResponse {
    int status = 200;
    HeaderList headers;
    QByteArray body;
    // When set, the body is streamed from this file instead of `body`.
    QString bodyFile;
    qint64 bodyFileOffset = 0;
    qint64 bodyFileLength = 0;

    void setHeader(const QByteArray &name, const QByteArray &value);
    QByteArray header(QByteArrayView name) const;
    qint64 bodySize() const { return bodyFile.isEmpty() ? body.size() : bodyFileLength; }

    static HttpResponse json(int status, const QJsonDocument &document);
    static HttpResponse text(int status, const QByteArray &contentType, const QByteArray &body);
    static HttpResponse empty(int status);
};

// What the server does once a request has been handled.
class AnswerGate;

struct Reply {
    HttpResponse response;
    int delayMs = 0;
    std::shared_ptr<AnswerGate> gate;  // after the delay, the answer also waits for this to open
    bool dropWithoutAnswer = false;  // close the connection instead of answering
    bool closeAfter = false;

    static Reply of(HttpResponse response)
    {
        Reply reply;
        reply.response = std::move(response);
        return reply;
    }
};

QByteArray reasonPhrase(int status);

} // namespace quedra::emulator
