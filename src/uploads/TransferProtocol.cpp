/*
 * Translates between the values the app and the agent exchange and the bytes on their socket.
 * Outgoing values become JSON objects, and encodeFrame puts a length in front of each;
 * FrameReader::next cuts the incoming stream back into objects, which the FromJson functions then
 * decode. The reader keeps a length already taken from the device between calls, so a frame may
 * arrive in pieces. Each ToJson function and its counterpart must agree on key names and on what a
 * missing key means.
 */
#include "uploads/TransferProtocol.h"

#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QMetaEnum>
#include <QtEndian>

namespace quedra::transfer {

namespace {

constexpr auto kAnswerTooLargeName = "answerTooLarge";

constexpr qint64 kLengthBytes = sizeof(quint32);

// A code Qt does not define reads as Qt's catch-all: converting it would be undefined.
QNetworkReply::NetworkError networkErrorFrom(const QJsonValue &value)
{
    const int code = value.toInt(-1);
    // toInt gives -1 for a value that is not a whole int, and valueToKey gives null for a number
    // without an enumerator. So 4 passes as TimeoutError, while 12345 becomes UnknownNetworkError.
    if (code < 0 || !QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code))
        return QNetworkReply::UnknownNetworkError;
    return QNetworkReply::NetworkError(code);
}

// An error as agents of protocol 1 stored it, read as that protocol's app acted on its kind.
std::optional<Failure> legacyErrorFromJson(const QJsonObject &json)
{
    using Code = QNetworkReply::NetworkError;
    const QString kind = json.value(QLatin1String("kind")).toString();
    const QString message = json.value(QLatin1String("message")).toString();
    const int reported = json.value(QLatin1String("networkError")).toInt();
    // A missing code reads as 0 and takes the fallback chosen for the kind. A positive code that
    // Qt does not define becomes UnknownNetworkError, not the fallback.
    const auto withCode = [&](Severity severity, Code fallback) -> Failure {
        return NetworkError{severity, reported > 0 ? networkErrorFrom(reported) : fallback, message};
    };
    if (kind == QLatin1String("connectivity"))
        return withCode(Severity::connectivity, Code::UnknownNetworkError);
    if (kind == QLatin1String("timedOut"))
        return NetworkError{Severity::connectivity, Code::TimeoutError, message};
    if (kind == QLatin1String("sessionDisconnected"))
        return sessionDisconnected();
    if (kind == QLatin1String("localFile"))
        return LocalFileError{message};
    if (kind == QLatin1String("cancelled"))
        return NetworkError{Severity::job, Code::OperationCanceledError, message};
    if (kind == QLatin1String("rejected"))
        return transferRefused(message);
    if (kind == QLatin1String("other"))
        return withCode(Severity::job, Code::ProtocolFailure);
    // An unknown kind decodes to nothing here; outcomeFromJson still turns it into a failure of
    // the job.
    return std::nullopt;
}

} // namespace

QString launchReasonName(LaunchReason reason)
{
    switch (reason) {
    case LaunchReason::user:
        return QStringLiteral("user");
    case LaunchReason::backgroundEvents:
        return QStringLiteral("backgroundEvents");
    case LaunchReason::backgroundProcessing:
        return QStringLiteral("backgroundProcessing");
    }
    return QStringLiteral("user");
}

std::optional<LaunchReason> launchReasonFromName(const QString &name)
{
    // Comparing against launchReasonName keeps the spelling in one place. A new reason must also
    // join this list, or its name will not decode.
    for (auto reason : {LaunchReason::user, LaunchReason::backgroundEvents, LaunchReason::backgroundProcessing}) {
        if (launchReasonName(reason) == name)
            return reason;
    }
    return std::nullopt;
}

QString messageType(const QJsonObject &message)
{
    return message.value(QLatin1String("type")).toString();
}

QJsonObject makeMessage(const char *type, QJsonObject fields)
{
    // Inserted last, so it replaces any "type" the caller already put in the fields.
    fields.insert(QLatin1String("type"), QString::fromLatin1(type));
    return fields;
}

// The prefix counts the JSON bytes only, not itself. For {"type":"x"}, which is 12 bytes, the
// frame is 00 00 00 0C followed by the text, 16 bytes in all.
QByteArray encodeFrame(const QJsonObject &message)
{
    const QByteArray json = QJsonDocument(message).toJson(QJsonDocument::Compact);
    QByteArray frame(kLengthBytes, Qt::Uninitialized);
    qToBigEndian(quint32(json.size()), frame.data());
    frame.append(json);
    return frame;
}

// Yields at most one object a call, so several buffered frames take several calls. Nothing can
// mean that more bytes are needed or that the stream is broken; failed() tells the two apart.
std::optional<QJsonObject> FrameReader::next(QIODevice &device)
{
    if (failed())
        return std::nullopt;
    if (!m_pendingLength) {
        // A partial header stays in the device, so the four bytes are always read together.
        if (device.bytesAvailable() < kLengthBytes)
            return std::nullopt;
        char header[kLengthBytes];
        device.read(header, kLengthBytes);
        const quint32 length = qFromBigEndian<quint32>(header);
        // Checked before waiting for the body, so an oversized announcement is refused without
        // buffering it. Zero is refused because even an empty JSON object takes two bytes.
        if (length == 0 || length > m_limit) {
            m_failure = QStringLiteral("frame of %1 bytes is outside the allowed size").arg(length);
            return std::nullopt;
        }
        // The header is gone from the device now; without this, the next call would read the start
        // of the body as a length.
        m_pendingLength = length;
    }
    if (device.bytesAvailable() < qint64(*m_pendingLength))
        return std::nullopt;
    const QByteArray json = device.read(*m_pendingLength);
    // Cleared as soon as the body is taken, so that the next call starts at a header.
    m_pendingLength.reset();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        m_failure = QStringLiteral("frame is not a JSON object");
        return std::nullopt;
    }
    return document.object();
}

QJsonObject requestToJson(const TransferRequest &request)
{
    // An array of pairs keeps the order of the headers and any repeated name, which an object
    // would merge. Latin-1 maps each byte to one character and back.
    QJsonArray headers;
    for (const auto &[name, value] : request.headers)
        headers.append(QJsonArray{QString::fromLatin1(name), QString::fromLatin1(value)});
    return {
        {QLatin1String("method"), QString::fromLatin1(request.method)},
        {QLatin1String("url"), QString::fromUtf8(request.url.toEncoded())},
        {QLatin1String("headers"), headers},
        {QLatin1String("timeoutMs"), double(request.timeout.count())},
    };
}

std::optional<TransferRequest> requestFromJson(const QJsonObject &json)
{
    TransferRequest request;
    request.method = json.value(QLatin1String("method")).toString().toLatin1();
    request.url = QUrl::fromEncoded(json.value(QLatin1String("url")).toString().toUtf8(), QUrl::StrictMode);
    // Not a whole number of milliseconds that fits reads as -1: converting it would be undefined.
    const qint64 timeout = json.value(QLatin1String("timeoutMs")).toInteger(-1);
    // A timeout of 0 is accepted; only negative values, including the -1 of an unreadable one, are
    // refused.
    if (request.method.isEmpty() || !request.url.isValid() || timeout < 0)
        return std::nullopt;
    request.timeout = std::chrono::milliseconds(timeout);
    for (const auto &entry : json.value(QLatin1String("headers")).toArray()) {
        const QJsonArray pair = entry.toArray();
        // One malformed pair refuses the whole request, so it is never sent with a header missing.
        // An absent list simply reads as no headers.
        if (pair.size() != 2 || !pair.at(0).isString() || !pair.at(1).isString())
            return std::nullopt;
        request.headers.append({pair.at(0).toString().toLatin1(), pair.at(1).toString().toLatin1()});
    }
    return request;
}

QJsonObject errorToJson(const Failure &error)
{
    QJsonObject json{
        {QLatin1String("severity"), severityName(error.severity())},
        {QLatin1String("code"), int(error.networkCode())},
        {QLatin1String("message"), error.description()},
    };
    // The one Drive error a transfer can end with, named so that the app gets the same value as
    // from its own upload; apps that do not know the name read the rest.
    if (error.is(DriveError::Kind::answerTooLarge))
        json.insert(QLatin1String("drive"), QLatin1String(kAnswerTooLargeName));
    return json;
}

std::optional<Failure> errorFromJson(const QJsonObject &json)
{
    // Must come before the severity is read: errorToJson writes both, and the general fields alone
    // would yield a different kind of failure.
    if (json.value(QLatin1String("drive")).toString() == QLatin1String(kAnswerTooLargeName))
        return DriveError::answerTooLarge();
    const QString message = json.value(QLatin1String("message")).toString();
    // Errors of protocol 1 carry a kind instead of a severity, so the missing key selects the
    // older reading.
    if (!json.contains(QLatin1String("severity")))
        return legacyErrorFromJson(json);
    const std::optional<Severity> severity = severityFromName(json.value(QLatin1String("severity")).toString());
    if (!severity)
        return std::nullopt;
    switch (*severity) {
    case Severity::localFile:
        return LocalFileError{message};
    case Severity::connectivity:
    case Severity::job:
        return NetworkError{*severity, networkErrorFrom(json.value(QLatin1String("code"))), message};
    case Severity::fatal:
        // Never the outcome of a transfer: what needs the user is known before a task is created.
        return std::nullopt;
    }
    return std::nullopt;
}

// Absent values are left out rather than written as null, and outcomeFromJson tests for the key.
// The body travels as base64 because JSON strings cannot hold arbitrary bytes; without it the
// other side reads an empty body.
QJsonObject outcomeToJson(const TaskOutcome &outcome, bool withBody)
{
    QJsonObject json{{QLatin1String("bodyTruncated"), outcome.bodyTruncated}};
    if (outcome.status)
        json.insert(QLatin1String("status"), *outcome.status);
    if (outcome.error)
        json.insert(QLatin1String("error"), errorToJson(*outcome.error));
    if (withBody)
        json.insert(QLatin1String("body"), QString::fromLatin1(outcome.body.toBase64()));
    return json;
}

TaskOutcome outcomeFromJson(const QJsonObject &json)
{
    TaskOutcome outcome;
    // Testing for the key keeps "no status" apart from a status that reads as 0.
    if (json.contains(QLatin1String("status")))
        outcome.status = json.value(QLatin1String("status")).toInt();
    outcome.bodyTruncated = json.value(QLatin1String("bodyTruncated")).toBool();
    outcome.body = QByteArray::fromBase64(json.value(QLatin1String("body")).toString().toLatin1());
    if (json.contains(QLatin1String("error"))) {
        // An error that does not decode is still an error: the task did not get an answer.
        outcome.error = errorFromJson(json.value(QLatin1String("error")).toObject())
                            .value_or(NetworkError{Severity::job, QNetworkReply::ProtocolFailure, QString()});
    }
    return outcome;
}

QJsonArray taskIDsToJson(const QList<qint64> &ids)
{
    QJsonArray array;
    // JSON numbers travel as doubles, which hold whole numbers exactly up to 2^53.
    for (qint64 id : ids)
        array.append(double(id));
    return array;
}

QList<qint64> taskIDsFromJson(const QJsonValue &value)
{
    QList<qint64> ids;
    for (const auto &entry : value.toArray()) {
        // Only a whole number that fits is an id: converting any other double is undefined.
        if (entry.isDouble() && double(entry.toInteger()) == entry.toDouble())
            ids.append(entry.toInteger());
    }
    return ids;
}

QHash<qint64, QString> activeTasksFromJson(const QJsonObject &reply)
{
    const QList<qint64> ids = taskIDsFromJson(reply.value(QLatin1String("taskIds")));
    const QJsonArray descriptions = reply.value(QLatin1String("descriptions")).toArray();
    QHash<qint64, QString> tasks;
    // Paired by position only when the lists match: an id never goes with another task's description.
    const bool paired = descriptions.size() == ids.size();
    // A skipped id makes the lists differ in length. With ids 5 and 7.5 and two descriptions, only
    // 5 remains, one against two, so task 5 gets an empty description. If an id repeats, the last
    // entry wins.
    for (qsizetype i = 0; i < ids.size(); ++i)
        tasks.insert(ids.at(i), paired ? descriptions.at(i).toString() : QString());
    return tasks;
}

} // namespace quedra::transfer
