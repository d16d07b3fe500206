/*
 * Header lookup, response construction and status texts shared by the parsing and answering sides.
 * Request names are expected in lower case and compared exactly, while response names keep their
 * spelling and are compared without regard to case. The json() factory builds on text(), which
 * sets the content type through setHeader().
 */
#include "HttpMessage.h"

namespace quedra::emulator {

// Returns the first match. An absent header and one with an empty value both give an empty result;
// hasHeader() tells them apart.
QByteArray HttpRequest::header(QByteArrayView lowerCaseName) const
{
    for (const auto &[name, value] : headers) {
        if (name == lowerCaseName)
            return value;
    }
    return {};
}

bool HttpRequest::hasHeader(QByteArrayView lowerCaseName) const
{
    for (const auto &entry : headers) {
        if (entry.first == lowerCaseName)
            return true;
    }
    return false;
}

// The defaults differ by version: HTTP/1.0 closes unless keep-alive is requested, HTTP/1.1 stays
// open unless close is.
bool HttpRequest::wantsClose() const
{
    const QByteArray connection = header("connection").toLower();
    if (versionMinor == 0)
        return !connection.contains("keep-alive");
    return connection.contains("close");
}

// Replaces the first entry of that name in place, keeping its position and original spelling, so
// repeated calls do not add duplicates.
void HttpResponse::setHeader(const QByteArray &name, const QByteArray &value)
{
    for (auto &entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0) {
            entry.second = value;
            return;
        }
    }
    headers.append({name, value});
}

QByteArray HttpResponse::header(QByteArrayView name) const
{
    for (const auto &entry : headers) {
        if (QByteArrayView(entry.first).compare(name, Qt::CaseInsensitive) == 0)
            return entry.second;
    }
    return {};
}

HttpResponse HttpResponse::json(int status, const QJsonDocument &document)
{
    // Google answers pretty-printed JSON.
    return text(status, "application/json; charset=UTF-8", document.toJson(QJsonDocument::Indented));
}

HttpResponse HttpResponse::text(int status, const QByteArray &contentType, const QByteArray &body)
{
    HttpResponse response;
    response.status = status;
    response.setHeader("Content-Type", contentType);
    response.body = body;
    return response;
}

HttpResponse HttpResponse::empty(int status)
{
    HttpResponse response;
    response.status = status;
    return response;
}

// Unlisted codes get a neutral word, so the status line still has a phrase.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    // Drive's resumable uploads use 308 to say that more bytes are expected, not as a permanent
    // redirect.
    case 308: return "Resume Incomplete";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "Status";
    }
}

} // namespace quedra::emulator
