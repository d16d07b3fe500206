#pragma once

#include "drive/Failure.h"
#include "drive/UploadRule.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>
#include <utility>

namespace quedra {

using TransferHeader = std::pair<QByteArray, QByteArray>;

// An upload request as plain data: the app hands it to the transfer agent, which replays it with
// the task's file as the body. The URL and the headers are secrets (session URL, bearer token).
struct TransferRequest {
    QByteArray method = "PUT";
    QUrl url;
    QList<TransferHeader> headers;
    // Longest the connection may stay silent before the task fails as timed out; zero: no limit.
    std::chrono::milliseconds timeout{60000};
};

// A task the agent lost (it stopped while the task was under way), or an agent that could not be
// asked: the network-side failure the pipeline waits out.
inline constexpr auto kSessionDisconnectedMessage = "background session was disconnected";
Failure sessionDisconnected();

// The agent would not carry the request (a bad URL, a relative body path, no room to record it).
Failure transferRefused(const QString &why);

// What a finished task reports: an HTTP answer (status and body), or an error.
struct TaskOutcome {
    std::optional<int> status;
    QByteArray body; // capped at kMaxTaskBodyBytes
    bool bodyTruncated = false;
    std::optional<Failure> error; // no HTTP answer: why, sorted where it happened

    static TaskOutcome failure(Failure error)
    {
        TaskOutcome outcome;
        outcome.error = std::move(error);
        return outcome;
    }

    friend bool operator==(const TaskOutcome &, const TaskOutcome &) = default;
};

// Upload answers are small JSON records; anything beyond this is cut, as the app's own upload cuts it.
inline constexpr qint64 kMaxTaskBodyBytes = kMaxAnswerBodyBytes;

} // namespace quedra
