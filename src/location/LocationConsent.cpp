#include "location/LocationConsent.h"

#include "platform/KeyValueStore.h"

namespace quedra {
// A stored text that names no status counts as notDetermined, so the user can be asked again.
LocationConsent::LocationConsent(KeyValueStore &store, QObject *parent)
    : QObject(parent), m_store(store),
      m_status(authorizationStatusNamed(store.value(kKey).toString()).value_or(LocationAuthorizationStatus::notDetermined))
{
}

void LocationConsent::ask(Request request)
{
    const bool askable = (request == Request::whenInUse && m_status == LocationAuthorizationStatus::notDetermined)
                         || (request == Request::always
                             && (m_status == LocationAuthorizationStatus::notDetermined
                                 || m_status == LocationAuthorizationStatus::authorizedWhenInUse));
    // A different askable request replaces the open one, so `always` can take over from a pending
    // `whenInUse`.
    if (!askable || m_pending == request)
        return;
    m_pending = request;
    emit pendingRequestChanged();
}

void LocationConsent::answer(bool granted)
{
    answerWith(granted ? m_pending : Request::none);
}

void LocationConsent::answerWith(Request granted)
{
    if (m_pending == Request::none)
        return;
    m_pending = Request::none;
    emit pendingRequestChanged();
    if (granted == Request::always)
        store(LocationAuthorizationStatus::authorizedAlways);
    else if (granted == Request::whenInUse && m_status != LocationAuthorizationStatus::authorizedAlways)
        store(LocationAuthorizationStatus::authorizedWhenInUse);
    else if (granted == Request::none && m_status == LocationAuthorizationStatus::notDetermined)
        store(LocationAuthorizationStatus::denied);
    else
        emit statusChanged(); // a refused upgrade leaves the status, but the asker waits for an answer
}

void LocationConsent::reconsider()
{
    if (m_status != LocationAuthorizationStatus::denied || m_pending != Request::none)
        return;
    m_pending = Request::whenInUse;
    emit pendingRequestChanged();
}

void LocationConsent::give(LocationAuthorizationStatus status)
{
    store(status);
}

void LocationConsent::store(LocationAuthorizationStatus status)
{
    m_store.setValue(kKey, authorizationStatusName(status));
    m_status = status;
    emit statusChanged();
}

} // namespace quedra
