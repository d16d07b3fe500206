#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <optional>

namespace quedra {

// The recorder state kept across launches as JSON: {"incidentID"?, "phase", "isLocked"}.
struct PersistedState {
    std::optional<QUuid> incidentID;
    QString phase; // "idle", "recording" or "paused"
    bool isLocked = false;

    QByteArray encode() const;
    // Nothing when the bytes are not JSON, "phase" or "isLocked" is missing or of the wrong type,
    // the phase is unknown or "incidentID" is not a UUID.
    static std::optional<PersistedState> decode(const QByteArray &json);
};

} // namespace quedra
