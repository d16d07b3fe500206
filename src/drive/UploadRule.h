#pragma once

#include "drive/Failure.h"

#include <QByteArray>
#include <QMetaObject>
#include <QPointer>
#include <QUrl>

#include <optional>

class QNetworkReply;

// What every upload obeys, the app's own and the transfer agent's alike: where a session's bytes
// may go, how much of an answer is read, how long a listing may run. Both sides call these, so
// that neither can be laxer than the other.
namespace quedra {

// A resumable session URL is the credential of every byte sent to it, so it may point only where
// the configured upload endpoint is: https to the endpoint's host or to Google's upload host, or,
// when the endpoint itself is on this machine (an emulator), http or https to this machine. Never
// anywhere with user info, never plain http off this machine.
bool isAllowedSessionURL(const QUrl &session, const QUrl &uploadEndpoint);

// The session URL in the Location header of the answer that opened a session; nothing when it is
// not an absolute URL the rule above allows.
std::optional<QUrl> sessionURLFromLocation(const QByteArray &location, const QUrl &uploadEndpoint);

// The most of any answer's body that is read: Google's JSON records are a few hundred bytes.
inline constexpr qint64 kMaxAnswerBodyBytes = 1024 * 1024;
// What Qt may hold under a reply that was not read yet; with the cap above it bounds the memory a
// server can make us spend on one answer.
inline constexpr qint64 kMaxUnreadReplyBytes = 64 * 1024;

// A listing runs through at most this many pages and this many entries; past them it fails with
// DriveError::listingTooLong instead of following a server that pages without end.
inline constexpr int kMaxListingPages = 50;
inline constexpr qsizetype kMaxListedFiles = 50000;

// The body of a reply read as it arrives, never more than `cap` bytes of it kept. Once more than
// the cap arrived nothing more is read, so Qt stops taking bytes off the connection, and the reply
// is aborted from the event loop (never from inside its own signal). The reply must outlive this.
class CappedReplyBody {
public:
    CappedReplyBody(QNetworkReply &reply, qint64 cap);
    ~CappedReplyBody();
    CappedReplyBody(const CappedReplyBody &) = delete;
    CappedReplyBody &operator=(const CappedReplyBody &) = delete;

    // Takes what arrived; called on every readyRead and once more by the owner when the reply ended.
    void read();
    // More than the cap arrived: the body holds its first `cap` bytes and the reply was aborted.
    bool exceeded() const { return m_exceeded; }
    const QByteArray &body() const { return m_body; }
    QByteArray takeBody();

private:
    QPointer<QNetworkReply> m_reply;
    qint64 m_cap;
    QByteArray m_body;
    bool m_exceeded = false;
    QMetaObject::Connection m_reading;
};

// What an answer whose body ran past the cap still says. An error or a 308 says it with its
// status and headers; a success is only as good as the record in its body, which could not be
// read whole: that is DriveError::answerTooLarge.
std::optional<Failure> cutAnswerFailure(int status);

} // namespace quedra
