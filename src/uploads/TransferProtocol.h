#pragma once

#include "uploads/TransferTask.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

class QIODevice;

// The conversation between the app and the transfer agent over the agent's local socket.
//
// Every message is one frame: a 32-bit big-endian length, then that many bytes of one compact
// UTF-8 JSON object with a "type". The first frame from the app must be a "hello" naming the
// protocol version and why the app runs; the agent answers "welcome", or "refused" and closes.
//
//   app -> agent                              agent -> app
//   hello {version, launch}                   welcome {version} | refused {reason, version}
//   createTask {id, request, bodyFile,        reply {id, taskId} | reply {id, error}
//               description}
//   activeTasks {id}                          reply {id, taskIds, descriptions}
//   cancel {id, taskIds}                      reply {id}           (after the tasks have ended)
//   scheduleProcessing {id}                   reply {id}
//   ack {taskIds}                             taskData {taskId, data}      (0..n per result)
//   eventsHandled                             taskCompleted {taskId, description, status?,
//   processingCompleted {runId, success}                     bodyTruncated, error?}
//                                             eventsDelivered              (background-events runs)
//                                             processingStart {runId, timeLimitMs}
//                                             processingExpire {runId}
//
// A result stays with the agent until the app acknowledges it, so it may arrive more than once.
// "descriptions" (one per task id, in the same order) lets an app that never learned a task's id,
// because it ended between the agent's acceptance and its own record, find its job's task.
namespace quedra::transfer {

// 2: a task's error is {severity, code, message} (1 had an agent-side kind the app sorted again).
inline constexpr int kProtocolVersion = 2;
inline constexpr qint64 kMaxFrameBytes = 8 * 1024 * 1024;
// Until the hello is accepted, a peer may send only this much.
inline constexpr qint64 kMaxGreetingFrameBytes = 4096;
// Response bodies travel in pieces of at most this many bytes.
inline constexpr qint64 kBodyChunkBytes = 256 * 1024;

namespace message {
inline constexpr auto hello = "hello";
inline constexpr auto welcome = "welcome";
inline constexpr auto refused = "refused";
inline constexpr auto createTask = "createTask";
inline constexpr auto activeTasks = "activeTasks";
inline constexpr auto cancel = "cancel";
inline constexpr auto scheduleProcessing = "scheduleProcessing";
inline constexpr auto ack = "ack";
inline constexpr auto eventsHandled = "eventsHandled";
inline constexpr auto processingCompleted = "processingCompleted";
inline constexpr auto reply = "reply";
inline constexpr auto taskData = "taskData";
inline constexpr auto taskCompleted = "taskCompleted";
inline constexpr auto eventsDelivered = "eventsDelivered";
inline constexpr auto processingStart = "processingStart";
inline constexpr auto processingExpire = "processingExpire";
} // namespace message

// Why the app process runs: started by the user, or launched by the agent.
enum class LaunchReason { user, backgroundEvents, backgroundProcessing };

QString launchReasonName(LaunchReason reason);
std::optional<LaunchReason> launchReasonFromName(const QString &name);

QString messageType(const QJsonObject &message);
QJsonObject makeMessage(const char *type, QJsonObject fields = {});

QByteArray encodeFrame(const QJsonObject &message);

// Cuts frames out of a stream. Reads only as many bytes as the next frame needs, so a peer cannot
// make it buffer more than the limit.
class FrameReader {
public:
    explicit FrameReader(qint64 limit = kMaxFrameBytes) : m_limit(limit) {}

    void setLimit(qint64 limit) { m_limit = limit; }

    // The next complete message, or nothing when more bytes are needed or the stream is broken.
    std::optional<QJsonObject> next(QIODevice &device);

    bool failed() const { return !m_failure.isEmpty(); }
    const QString &failure() const { return m_failure; }

private:
    qint64 m_limit;
    std::optional<quint32> m_pendingLength;
    QString m_failure;
};

QJsonObject requestToJson(const TransferRequest &request);
std::optional<TransferRequest> requestFromJson(const QJsonObject &json);

// {"severity", "code" (Qt's network error, 0 when none), "message"}, and "drive": "answerTooLarge"
// for a success answer cut at the cap. Only what a task or the agent can fail with travels: a
// transport failure, a local file failure or that cut.
QJsonObject errorToJson(const Failure &error);
// Also reads the {"kind", "networkError", "message"} that agents before protocol 2 kept in their
// task files, so that results taken before an update are not lost.
std::optional<Failure> errorFromJson(const QJsonObject &json);

// The body is included only when asked (on the wire it travels in taskData frames).
QJsonObject outcomeToJson(const TaskOutcome &outcome, bool withBody);
TaskOutcome outcomeFromJson(const QJsonObject &json);

QJsonArray taskIDsToJson(const QList<qint64> &ids);
QList<qint64> taskIDsFromJson(const QJsonValue &value);
// The tasks of an activeTasks reply, each with its description (empty from an agent that sends none).
QHash<qint64, QString> activeTasksFromJson(const QJsonObject &reply);

} // namespace quedra::transfer
