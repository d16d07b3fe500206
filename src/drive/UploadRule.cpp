#include "drive/UploadRule.h"

#include "drive/DriveError.h"
#include "drive/GoogleEndpoints.h"

#include <QNetworkReply>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace quedra {

bool isAllowedSessionURL(const QUrl &session, const QUrl &uploadEndpoint)
{
    if (!session.isValid() || session.isRelative() || session.host().isEmpty() || !session.userInfo().isEmpty())
        return false;
    const QString scheme = session.scheme().toLower();
    const bool https = scheme == QLatin1String("https");
    if (!https && scheme != QLatin1String("http"))
        return false;
    // An emulator's sessions stay on this machine, and nothing else does.
    if (isLoopbackHost(uploadEndpoint.host()))
        return isLoopbackHost(session.host());
    if (!https)
        return false;
    const QString host = session.host();
    static const QString googleUploadHost = GoogleEndpoints::google().uploadFiles.host();
    return host.compare(uploadEndpoint.host(), Qt::CaseInsensitive) == 0
        || host.compare(googleUploadHost, Qt::CaseInsensitive) == 0;
}

std::optional<QUrl> sessionURLFromLocation(const QByteArray &location, const QUrl &uploadEndpoint)
{
    // Held as the upload queue writes it, so that the session the app uses is the one it reads back
    // after a relaunch (a '#' after the first one, for one, comes back percent-encoded).
    const QUrl parsed(QString::fromUtf8(location).trimmed(), QUrl::StrictMode);
    const QUrl session(parsed.toString(QUrl::FullyEncoded), QUrl::StrictMode);
    if (!parsed.isValid() || !isAllowedSessionURL(session, uploadEndpoint))
        return std::nullopt;
    return session;
}

CappedReplyBody::CappedReplyBody(QNetworkReply &reply, qint64 cap)
    : m_reply(&reply)
    , m_cap(std::max<qint64>(cap, 0))
{
    // Without a limit Qt reads the connection as fast as it delivers, whether or not we read.
    reply.setReadBufferSize(std::clamp<qint64>(m_cap + 1, 1, kMaxUnreadReplyBytes));
    m_reading = QObject::connect(&reply, &QIODevice::readyRead, &reply, [this] { read(); });
}

CappedReplyBody::~CappedReplyBody()
{
    QObject::disconnect(m_reading);
}

void CappedReplyBody::read()
{
    if (m_exceeded || !m_reply || !m_reply->isOpen())
        return;
    const qint64 room = m_cap - m_body.size();
    if (room > 0)
        m_body += m_reply->read(room);
    if (m_reply->bytesAvailable() <= 0)
        return;
    m_exceeded = true;
    QObject::disconnect(m_reading);
    // abort() finishes the reply, which would resume whoever waits for it in the middle of the
    // reply's own signal.
    QTimer::singleShot(0, m_reply.data(), [reply = m_reply] {
        if (reply && !reply->isFinished())
            reply->abort();
    });
}

QByteArray CappedReplyBody::takeBody()
{
    return std::exchange(m_body, {});
}

std::optional<Failure> cutAnswerFailure(int status)
{
    if (status >= 200 && status <= 299)
        return DriveError::answerTooLarge();
    return std::nullopt;
}

} // namespace quedra
