#pragma once

#include "location/LocationProvider.h"

#include <QObject>
#include <QString>

#include <optional>

namespace quedra {

class KeyValueStore;

// The user's permission to take positions where no system service asks for it: the app asks
// itself (a question the screens show while `pendingRequest` is set) and keeps the answer.
class LocationConsent : public QObject {
    Q_OBJECT
    Q_PROPERTY(Request pendingRequest READ pendingRequest NOTIFY pendingRequestChanged)
    // What the user said here, before any refusal by the system.
    Q_PROPERTY(quedra::LocationPermission::LocationAuthorizationStatus status READ status NOTIFY statusChanged)
public:
    enum class Request { none, whenInUse, always };
    Q_ENUM(Request)

    static inline const QString kKey = QStringLiteral("location.consent");

    explicit LocationConsent(KeyValueStore &store, QObject *parent = nullptr);

    LocationAuthorizationStatus status() const { return m_status; }
    Request pendingRequest() const { return m_pending; }

    // A question already answered is not asked again: the status then stays what the user said.
    void ask(Request request);
    Q_INVOKABLE void answer(bool granted);
    // The answer of a dialog that offers more than was asked: `granted` is what the user allowed
    // (asked for positions while in use, they may allow them always); none refuses.
    Q_INVOKABLE void answerWith(quedra::LocationConsent::Request granted);
    // A refusal given here is not for ever: the user asks to be asked again (from the settings).
    Q_INVOKABLE void reconsider();
    // A consent given ahead, e.g. on a device set up from the command line.
    void give(LocationAuthorizationStatus status);

signals:
    void statusChanged();
    void pendingRequestChanged();

private:
    void store(LocationAuthorizationStatus status);

    KeyValueStore &m_store;
    LocationAuthorizationStatus m_status;
    Request m_pending = Request::none;
};

} // namespace quedra
