/*
 * Turns the bytes at the front of a connection's buffer into an HttpRequest, a refusal, or a call
 * for more bytes. It collects lines up to the blank one while enforcing the size limits, takes the
 * head off the buffer, and only then interprets the request line, the target and the header
 * fields. No progress is kept between calls, so an incomplete head is scanned again from its start
 * each time.
 */
#include "RequestHead.h"

#include <QList>
#include <QUrl>

namespace quedra::emulator {

namespace {

bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (!isTokenChar(c))
            return false;
    }
    return true;
}

// Stricter than toLongLong(), which also accepts a sign: "+5", "-1" and an empty value fail here.
bool isDigits(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

HeadRefusal refusal(int status, const char *message)
{
    return HeadRefusal{status, QString::fromLatin1(message)};
}

} // namespace

HeadReading takeRequestHead(QByteArray &buffer)
{
    // Empty lines before a request line are tolerated.
    qsizetype start = 0;
    // This also ensures that the first line is not empty, so a complete head has at least one
    // entry in `lines` when lines.first() is read.
    while (start < buffer.size() && (buffer[start] == '\r' || buffer[start] == '\n'))
        ++start;
    if (start > 0)
        buffer.remove(0, start);

    QList<QByteArray> lines;
    qsizetype pos = 0;
    bool complete = false;
    while (true) {
        const qsizetype newline = buffer.indexOf('\n', pos);
        if (newline < 0)
            break;
        QByteArray line = buffer.mid(pos, newline - pos);
        // A bare LF ends a line as well as CRLF does.
        if (line.endsWith('\r'))
            line.chop(1);
        pos = newline + 1;
        if (line.isEmpty()) {
            complete = true;
            break;
        }
        if (lines.isEmpty() && line.size() > maxRequestLine)
            return refusal(414, "The request line is too long.");
        lines.append(line);
        // The extra one is the request line: 128 header fields make 129 lines, and the next one is
        // refused without waiting for the blank line.
        if (lines.size() > maxHeaderCount + 1)
            return refusal(431, "Too many header fields.");
    }
    if (!complete) {
        // No line ended yet: the buffer is the request line so far, whose last byte may be the CR of its
        // CRLF, arrived without the LF.
        const qsizetype lineSoFar = buffer.size() - (buffer.endsWith('\r') ? 1 : 0);
        if (lines.isEmpty() && lineSoFar > maxRequestLine)
            return refusal(414, "The request line is too long.");
        // All bytes here belong to the unfinished head, so 65536 may still wait for more and 65537
        // are refused. headRoom() lets the buffer grow exactly that far.
        if (buffer.size() > maxRequestHead)
            return refusal(431, "The request head is too large.");
        return std::monostate{};
    }
    // Only the head counts, up to and including its blank line; body bytes behind it in the buffer
    // do not.
    if (pos > maxRequestHead)
        return refusal(431, "The request head is too large.");
    // Refusals from here on leave the buffer without the head, while those above leave it in
    // place.
    buffer.remove(0, pos);

    HttpRequest request;
    const QList<QByteArray> parts = lines.first().split(' ');
    // Splitting at each single space makes a doubled space yield an empty fourth part, which is
    // refused.
    if (parts.size() != 3 || !isToken(parts[0]) || parts[1].isEmpty())
        return refusal(400, "Malformed request line.");
    const QByteArray &version = parts[2];
    if (version == "HTTP/1.1")
        request.versionMinor = 1;
    else if (version == "HTTP/1.0")
        request.versionMinor = 0;
    else if (version.startsWith("HTTP/"))
        return refusal(505, "Only HTTP/1.0 and HTTP/1.1 are spoken here.");
    else
        return refusal(400, "Malformed request line.");
    request.method = parts[0];
    request.target = parts[1];

    QByteArray originForm = request.target;
    // A target with scheme and host is reduced to what follows the host, starting the search after
    // the scheme's "//"; with no slash there it becomes "/". request.target keeps the form that
    // was sent.
    if (originForm.startsWith("http://") || originForm.startsWith("https://")) {
        const qsizetype authorityEnd = originForm.indexOf('/', originForm.indexOf("//") + 2);
        originForm = authorityEnd < 0 ? QByteArray("/") : originForm.mid(authorityEnd);
    }
    if (!originForm.startsWith('/'))
        return refusal(400, "Malformed request target.");
    // Cut before looking for '?', so that "/a#b?c" gives the path "/a" and no query.
    const qsizetype fragment = originForm.indexOf('#');
    if (fragment >= 0)
        originForm.truncate(fragment);
    const qsizetype question = originForm.indexOf('?');
    const QByteArray rawPath = question < 0 ? originForm : originForm.left(question);
    request.rawQuery = question < 0 ? QByteArray() : originForm.mid(question + 1);
    // Decoded only after the query is split off: "/a%3Fb" becomes the path "/a?b" with an empty
    // query.
    request.path = QUrl::fromPercentEncoding(rawPath);

    bool haveLength = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        if (line.startsWith(' ') || line.startsWith('\t'))
            return refusal(400, "Folded header lines are not accepted.");
        const qsizetype colon = line.indexOf(':');
        // Refuses a missing colon (-1), an empty name (0) and a space before the colon, which is
        // no token character.
        if (colon <= 0 || !isToken(QByteArrayView(line).first(colon)))
            return refusal(400, "Malformed header line.");
        const QByteArray name = line.left(colon).toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            // Eighteen digits stay below 10^18 and so fit a qint64, which means the conversion
            // cannot overflow.
            if (!isDigits(value) || value.size() > 18)
                return refusal(400, "Invalid Content-Length.");
            const qint64 length = value.toLongLong();
            // Repeated fields are accepted if their numbers agree, as "5" and "05" do; otherwise
            // the end of the body would be ambiguous.
            if (haveLength && length != request.contentLength)
                return refusal(400, "Conflicting Content-Length headers.");
            haveLength = true;
            request.contentLength = length;
        } else if (name == "transfer-encoding") {
            // The connection finds the end of a body by contentLength alone, so chunked data would
            // be read as the next request.
            return refusal(411, "Send the body with a Content-Length.");
        }
        request.headers.append({name, value});
    }
    return request;
}

} // namespace quedra::emulator
