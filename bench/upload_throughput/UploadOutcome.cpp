/*
 * Reads an upload's result: the file ID in its JSON answer, or the reason it failed.
 */
#include "UploadOutcome.h"

#include <QJsonDocument>
#include <QJsonObject>

std::optional<QString> UploadOutcome::uploadedFileID() const
{
    // Broken JSON, a missing id and an id that is not a string all become empty text here.
    const QString id = QJsonDocument::fromJson(answerBody).object().value(QLatin1String("id")).toString();
    if (id.isEmpty())
        return std::nullopt;
    return id;
}

QString UploadOutcome::problem() const
{
    if (!failure.isEmpty())
        return failure;
    if (!status)
        return QStringLiteral("no HTTP status");
    if (*status != 200)
        return QStringLiteral("HTTP %1: %2").arg(*status).arg(QString::fromUtf8(answerBody.left(300)));
    return {};
}
