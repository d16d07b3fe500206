/*
 * Turns the recorder state into compact JSON and back. decode is stricter than encode, which
 * writes whatever phase it holds: one bad field rejects the whole record, so a caller gets a
 * complete state or nothing.
 */
#include "core/RecorderState.h"

#include "storage/Incident.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace quedra {

QByteArray PersistedState::encode() const
{
    QJsonObject object{{QStringLiteral("phase"), phase}, {QStringLiteral("isLocked"), isLocked}};
    if (incidentID)
        object.insert(QStringLiteral("incidentID"), uuidText(*incidentID));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<PersistedState> PersistedState::decode(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue phase = object.value(QStringLiteral("phase"));
    const QJsonValue isLocked = object.value(QStringLiteral("isLocked"));
    if (!phase.isString() || !isLocked.isBool())
        return std::nullopt;
    static const QStringList phases{QStringLiteral("idle"), QStringLiteral("recording"), QStringLiteral("paused")};
    if (!phases.contains(phase.toString()))
        return std::nullopt;

    PersistedState state{std::nullopt, phase.toString(), isLocked.toBool()};
    const QJsonValue incidentID = object.value(QStringLiteral("incidentID"));
    // A missing key and an explicit null both mean no incident, and encode leaves the key out.
    if (!incidentID.isUndefined() && !incidentID.isNull()) {
        // Unparsable text yields the null UUID, so a written-out all-zero UUID is rejected like
        // malformed text.
        const QUuid id = QUuid::fromString(incidentID.toString());
        if (!incidentID.isString() || id.isNull())
            return std::nullopt;
        state.incidentID = id;
    }
    return state;
}

} // namespace quedra
