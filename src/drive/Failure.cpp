/*
 * Sorts failures by severity, gives them the text shown to the user and keeps request secrets out
 * of that text. transportFailure turns the end of a request into a LocalFileError or a
 * NetworkError whose severity is fixed at that moment; Failure::severity() later just returns it,
 * while for a DriveError it derives the severity from the kind. The order of the tests in
 * transportFailure matters, because one aborted request can match several of them.
 */
#include "drive/Failure.h"

#include <array>

namespace quedra {
namespace {

using Code = QNetworkReply::NetworkError;

struct SeverityName {
    Severity severity;
    const char *name;
};

// Both directions of the name conversion search this one table, so each listed name reads back as
// the severity it was written from. A new Severity needs a row here, or it would be written as
// "job".
constexpr std::array kSeverityNames{
    SeverityName{Severity::connectivity, "connectivity"},
    SeverityName{Severity::job, "job"},
    SeverityName{Severity::localFile, "localFile"},
    SeverityName{Severity::fatal, "fatal"},
};

// Qt's codes for "no usable connection": no route, refused, reset, DNS, TLS, proxy.
bool meansNoConnection(Code code)
{
    switch (code) {
    case Code::ConnectionRefusedError:
    case Code::RemoteHostClosedError:
    case Code::HostNotFoundError:
    case Code::TimeoutError:
    case Code::SslHandshakeFailedError:
    case Code::TemporaryNetworkFailureError:
    case Code::NetworkSessionFailedError:
    case Code::ProxyConnectionRefusedError:
    case Code::ProxyConnectionClosedError:
    case Code::ProxyNotFoundError:
    case Code::ProxyTimeoutError:
    case Code::UnknownProxyError:
    case Code::UnknownNetworkError:
        return true;
    // Codes not listed above count as a failure of this attempt, not of the connection.
    default:
        return false;
    }
}

Severity severityOf(const DriveError &error)
{
    switch (error.kind) {
    case DriveError::Kind::notConfigured:
    case DriveError::Kind::notSignedIn:
    case DriveError::Kind::reauthorizationRequired:
        return Severity::fatal;
    case DriveError::Kind::missingLocalFile:
        return Severity::localFile;
    case DriveError::Kind::oauth:
    case DriveError::Kind::http:
    case DriveError::Kind::cancelled:
    case DriveError::Kind::invalidResponse:
    case DriveError::Kind::answerTooLarge:
    case DriveError::Kind::listingTooLong:
        return Severity::job;
    }
    // Reached only by a kind outside the enumerators, since the switch names each one; it then
    // counts as a failed attempt.
    return Severity::job;
}

} // namespace

QString severityName(Severity severity)
{
    for (const auto &entry : kSeverityNames) {
        if (entry.severity == severity)
            return QString::fromLatin1(entry.name);
    }
    return QStringLiteral("job");
}

std::optional<Severity> severityFromName(const QString &name)
{
    for (const auto &entry : kSeverityNames) {
        if (name == QLatin1String(entry.name))
            return entry.severity;
    }
    // Unlike severityName, an unknown name does not fall back to "job": the caller gets nothing
    // and has to decide.
    return std::nullopt;
}

Severity Failure::severity() const
{
    if (const DriveError *error = driveError())
        return severityOf(*error);
    if (const NetworkError *error = networkError())
        return error->severity;
    if (localFileError())
        return Severity::localFile;
    // Only a DecodingError is left at this point: the answer arrived but could not be read, so the
    // attempt counts.
    return Severity::job;
}

QNetworkReply::NetworkError Failure::networkCode() const
{
    const NetworkError *error = networkError();
    return error ? error->code : QNetworkReply::NoError;
}

QString Failure::description() const
{
    if (const DriveError *error = driveError())
        return error->description();
    if (const NetworkError *error = networkError())
        return error->message;
    if (const LocalFileError *error = localFileError())
        return error->message;
    return QStringLiteral("No se pudieron leer los datos porque no tienen el formato correcto.");
}

Failure transportFailure(const TransportEnd &end, const QUrl &url)
{
    if (end.unreadableBody)
        return LocalFileError{*end.unreadableBody};
    // Must come before the cancel test: Qt reports an aborted reply as OperationCanceledError, so
    // a request stopped by its own deadline would otherwise be taken for a cancel and lose its
    // connectivity severity.
    if (end.deadlineRanOut)
        return NetworkError{Severity::connectivity, Code::TimeoutError,
                            QStringLiteral("Se agotó el tiempo de espera de la conexión.")};
    if (end.error == Code::OperationCanceledError)
        return NetworkError{Severity::job, Code::OperationCanceledError, QStringLiteral("Se canceló la transferencia.")};
    // Qt reports a reply that ended without an error or an answer only when something broke below it.
    const Code code = end.error == Code::NoError ? Code::UnknownNetworkError : end.error;
    // UnknownNetworkError is among the connection codes, so a reply that ended with NoError comes
    // out as connectivity.
    const Severity severity = meansNoConnection(code) ? Severity::connectivity : Severity::job;
    return NetworkError{severity, code, redactedErrorText(end.errorText, url)};
}

QString bodyFileShrankText()
{
    return QStringLiteral("El archivo se acortó mientras se subía.");
}

QString redactedErrorText(QString text, const QUrl &url)
{
    const QUrl safe = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment);
    const QString safeText = safe.toString();
    for (const QString &form : {url.toString(), QString::fromUtf8(url.toEncoded()), url.toDisplayString()}) {
        if (!form.isEmpty())
            text.replace(form, safeText);
    }
    // Catches secrets quoted apart from the full URL, in encoded and decoded spelling.
    for (const QString &secret : {url.query(QUrl::FullyEncoded), url.query(QUrl::FullyDecoded),
                                  url.userInfo(QUrl::FullyEncoded), url.userName(QUrl::FullyDecoded),
                                  url.password(QUrl::FullyDecoded)}) {
        // An empty search string matches at every position, so without this test a URL with no
        // query would scatter "…" through the whole text.
        if (!secret.isEmpty())
            text.replace(secret, QStringLiteral("…"));
    }
    return text;
}

} // namespace quedra
