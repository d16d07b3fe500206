#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>
#include <utility>
#include <variant>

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

// Why a background task ended without an HTTP answer (an HTTP answer of any status is not an error).
struct TransferError {
    enum class Kind {
        connectivity,        // no route, refused, reset, DNS or TLS failure
        timedOut,            // the connection stayed silent too long, or the task ran past its lifetime
        cancelled,           // cancelled by the app
        sessionDisconnected, // the agent stopped while the task was under way
        localFile,           // the body file could not be read
        rejected,            // the agent refused the request itself (bad URL, not an absolute file path)
        other,
    };

    Kind kind = Kind::other;
    int networkError = 0; // QNetworkReply::NetworkError when the transport reported one, else 0
    QString message;      // never contains the request's URL query or headers

    // The errors after which a retry should simply wait for the network.
    bool isConnectivityError() const
    {
        return kind == Kind::connectivity || kind == Kind::timedOut || kind == Kind::sessionDisconnected;
    }

    static TransferError sessionDisconnected();

    friend bool operator==(const TransferError &, const TransferError &) = default;
};

inline constexpr auto kSessionDisconnectedMessage = "background session was disconnected";

QString transferErrorKindName(TransferError::Kind kind);
std::optional<TransferError::Kind> transferErrorKindFromName(const QString &name);

// What a finished task reports: an HTTP answer (status and body), or an error.
struct TaskOutcome {
    std::optional<int> status;
    QByteArray body; // capped at kMaxTaskBodyBytes
    bool bodyTruncated = false;
    std::optional<TransferError> error;

    static TaskOutcome failure(TransferError error)
    {
        TaskOutcome outcome;
        outcome.error = std::move(error);
        return outcome;
    }

    friend bool operator==(const TaskOutcome &, const TaskOutcome &) = default;
};

// Upload answers are small JSON records; anything beyond this is cut.
inline constexpr qint64 kMaxTaskBodyBytes = 1024 * 1024;

// A value, or the error that prevented it.
template<typename T>
class [[nodiscard]] TransferResult {
public:
    TransferResult(T value) : m_value(std::in_place_index<0>, std::move(value)) {}
    TransferResult(TransferError error) : m_value(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_value.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T &value() const { return std::get<0>(m_value); }
    const T &operator*() const { return value(); }
    const T *operator->() const { return &value(); }
    const TransferError &error() const { return std::get<1>(m_value); }

private:
    std::variant<T, TransferError> m_value;
};

} // namespace quedra
