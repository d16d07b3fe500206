/*
 * Builds DriveError values and their texts, and reads Google's error envelope out of a failed HTTP
 * answer. driveHTTPError hands the body to decodeEnvelope, which either accepts the whole envelope
 * or gives nothing, and then keeps the status in both cases. The factories set only the fields
 * that belong to their kind, and description() picks the text by that kind.
 */
#include "drive/DriveError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace quedra {
namespace {

// An optional text field as a strict JSON decoder reads it: absent or null is nothing, a string is
// its text, anything else makes the whole record undecodable.
bool readOptionalText(const QJsonObject &object, QLatin1String key, std::optional<QString> &out)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString())
        return false;
    // Written only for a string: when the field is absent or null, `out` keeps what the caller put
    // there, which here is nothing.
    out = value.toString();
    return true;
}

struct Envelope {
    std::optional<QString> reason;
    std::optional<QString> message;
};

// Gives nothing as soon as one part has the wrong type, even if the message was already read. An
// envelope without an "errors" list is still valid and simply has no reason.
std::optional<Envelope> decodeEnvelope(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return std::nullopt;
    const QJsonValue errorValue = document.object().value(QLatin1String("error"));
    if (!errorValue.isObject())
        return std::nullopt;
    const QJsonObject error = errorValue.toObject();

    Envelope envelope;
    if (!readOptionalText(error, QLatin1String("message"), envelope.message))
        return std::nullopt;
    const QJsonValue items = error.value(QLatin1String("errors"));
    if (items.isUndefined() || items.isNull())
        return envelope;
    if (!items.isArray())
        return std::nullopt;
    const QJsonArray array = items.toArray();
    // Every entry is checked although only the first one supplies the reason: [{"reason": "a"},
    // {"reason": 5}] makes the envelope undecodable, and its message is dropped too.
    for (qsizetype i = 0; i < array.size(); ++i) {
        if (!array.at(i).isObject())
            return std::nullopt;
        std::optional<QString> reason;
        if (!readOptionalText(array.at(i).toObject(), QLatin1String("reason"), reason))
            return std::nullopt;
        if (i == 0)
            envelope.reason = reason;
    }
    return envelope;
}

} // namespace

DriveError DriveError::oauth(const QString &code, const std::optional<QString> &description)
{
    DriveError error = withKind(Kind::oauth);
    error.code = code;
    error.oauthDescription = description;
    return error;
}

DriveError DriveError::http(int status, const std::optional<QString> &reason, const std::optional<QString> &message)
{
    DriveError error = withKind(Kind::http);
    error.status = status;
    error.reason = reason;
    error.message = message;
    return error;
}

QString DriveError::description() const
{
    switch (kind) {
    case Kind::oauth:
        if (oauthDescription)
            return *oauthDescription + QStringLiteral(" (") + code + QStringLiteral(")");
        return QStringLiteral("Error de Google: ") + code;
    case Kind::http: {
        // Status 404 with reason "notFound" and message "Gone" reads "Google Drive respondió 404:
        // notFound: Gone". With only one of the two there is no inner colon, and with neither the
        // text ends as "Google Drive respondió 404."
        QStringList details;
        if (reason)
            details << *reason;
        if (message)
            details << *message;
        const QString detail = details.join(QStringLiteral(": "));
        const QString prefix = QStringLiteral("Google Drive respondió ") + QString::number(status);
        return detail.isEmpty() ? prefix + QLatin1Char('.') : prefix + QStringLiteral(": ") + detail;
    }
    case Kind::notConfigured:
        return QStringLiteral("Este build no tiene configurado Google Drive (falta GOOGLE_IOS_CLIENT_ID).");
    case Kind::notSignedIn:
        return QStringLiteral("Conecta Google Drive para subir los videos.");
    case Kind::reauthorizationRequired:
        return QStringLiteral("Google pidió volver a iniciar sesión. Conecta Google Drive de nuevo.");
    case Kind::cancelled:
        return QStringLiteral("Se canceló el inicio de sesión.");
    case Kind::invalidResponse:
        return QStringLiteral("Respuesta inesperada de Google Drive.");
    case Kind::missingLocalFile:
        return QStringLiteral("El archivo ya no existe en el teléfono.");
    case Kind::answerTooLarge:
        return QStringLiteral("Google Drive envió una respuesta demasiado larga.");
    case Kind::listingTooLong:
        return QStringLiteral("La carpeta de Google Drive tiene demasiados archivos para revisarla.");
    }
    // The switch has no default, so a compiler that checks enum switches can point out a Kind
    // added without a text. Only a value outside the enumerators gets here, and it yields an empty
    // string.
    return {};
}

DriveError driveHTTPError(int status, const QByteArray &body)
{
    const std::optional<Envelope> envelope = decodeEnvelope(body);
    // An HTML page, an empty body or a malformed envelope must not hide the failure, so the error
    // still carries the status, without reason or message.
    if (!envelope)
        return DriveError::http(status);
    return DriveError::http(status, envelope->reason, envelope->message);
}

} // namespace quedra
