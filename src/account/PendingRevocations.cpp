/*
 * Keeps a list of refresh tokens in memory and mirrors it as a whole into one secret item. Changes
 * are made to the list first and then saved, so memory keeps a change even when the item refuses
 * it, and the returned text reports the refusal. Token and issuer together identify an entry: the
 * same token under another issuer is a different one.
 */
#include "account/PendingRevocations.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace quedra {

PendingRevocations::PendingRevocations(std::unique_ptr<SecretBackend> item)
    : m_item(std::move(item))
{
}

QCoro::Task<> PendingRevocations::load()
{
    if (!m_item)
        co_return;
    const SecretRead read = co_await m_item->read();
    // A missing item and a failed read are treated alike: the list stays as it is and no error is
    // reported.
    if (read.status != SecretStatus::ok)
        co_return;
    // Replaces the whole list once the read has finished, so an entry added before then would be
    // lost from memory. Let load finish before making changes.
    m_entries = fromJson(read.data).value_or(QList<Entry>());
}

std::optional<PendingRevocations::Entry> PendingRevocations::find(const QString &refreshToken, const TokenIssuer &issuer) const
{
    for (const Entry &entry : m_entries) {
        if (entry.refreshToken == refreshToken && entry.issuer == issuer)
            return entry;
    }
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> PendingRevocations::add(QString refreshToken, TokenIssuer issuer)
{
    // An entry already marked revoked does not stop here: it is replaced below by an unrevoked
    // one, so the token counts as still to be revoked.
    if (const std::optional<Entry> known = find(refreshToken, issuer); known && !known->revoked)
        co_return std::nullopt;
    // Has to run before the next line moves the arguments away, because the lambda compares
    // against them by reference.
    m_entries.removeIf([&](const Entry &entry) { return entry.refreshToken == refreshToken && entry.issuer == issuer; });
    m_entries.append(Entry{std::move(refreshToken), std::move(issuer), false});
    co_return co_await save();
}

QCoro::Task<std::optional<QString>> PendingRevocations::markRevoked(QString refreshToken, TokenIssuer issuer)
{
    bool changed = false;
    for (Entry &entry : m_entries) {
        if (entry.refreshToken == refreshToken && entry.issuer == issuer && !entry.revoked) {
            entry.revoked = true;
            changed = true;
        }
    }
    // With no matching entry, or one already revoked, the item would not change, so it is not
    // written.
    if (!changed)
        co_return std::nullopt;
    co_return co_await save();
}

QCoro::Task<std::optional<QString>> PendingRevocations::remove(QString refreshToken, TokenIssuer issuer)
{
    // removeIf returns how many entries it dropped; at zero the item is left untouched.
    if (m_entries.removeIf([&](const Entry &entry) { return entry.refreshToken == refreshToken && entry.issuer == issuer; }) == 0)
        co_return std::nullopt;
    co_return co_await save();
}

QCoro::Task<std::optional<QString>> PendingRevocations::save()
{
    if (!m_item)
        co_return std::nullopt;
    SecretOutcome outcome;
    // An empty list is stored as no item at all, so dropping the last entry deletes the item.
    if (m_entries.isEmpty())
        outcome = co_await m_item->remove();
    else
        outcome = co_await m_item->write(toJson(m_entries));
    // When removing, an item that was not there is already the wanted result, so notFound counts
    // as success; after a write it does not.
    if (outcome.ok() || (m_entries.isEmpty() && outcome.status == SecretStatus::notFound))
        co_return std::nullopt;
    // The text may be empty, so callers must test whether a value is present, not what it says.
    co_return outcome.platformText;
}

QByteArray PendingRevocations::toJson(const QList<Entry> &entries)
{
    QJsonArray list;
    for (const Entry &entry : entries) {
        list.append(QJsonObject{
            {QStringLiteral("refreshToken"), entry.refreshToken},
            {QStringLiteral("clientID"), entry.issuer.clientID},
            {QStringLiteral("tokenEndpoint"), entry.issuer.tokenEndpoint.toString(QUrl::FullyEncoded)},
            {QStringLiteral("revoked"), entry.revoked},
        });
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("revocations"), list}}).toJson(QJsonDocument::Compact);
}

std::optional<QList<PendingRevocations::Entry>> PendingRevocations::fromJson(const QByteArray &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    // A document that is not an object gives an empty object here, so the lookup can precede the
    // check.
    const QJsonValue list = document.object().value(QLatin1String("revocations"));
    if (!document.isObject() || !list.isArray())
        return std::nullopt;
    QList<Entry> entries;
    for (const QJsonValue &value : list.toArray()) {
        const QJsonObject object = value.toObject();
        const QJsonValue token = object.value(QLatin1String("refreshToken"));
        const QJsonValue clientID = object.value(QLatin1String("clientID"));
        const QJsonValue endpoint = object.value(QLatin1String("tokenEndpoint"));
        const QJsonValue revoked = object.value(QLatin1String("revoked"));
        const QUrl url(endpoint.toString(), QUrl::StrictMode);
        // One bad entry rejects the whole list, which load then treats as empty. A missing
        // "revoked" is accepted and reads as false below.
        if (!value.isObject() || !token.isString() || token.toString().isEmpty() || !clientID.isString()
            || !endpoint.isString() || !url.isValid() || url.isRelative() || !(revoked.isUndefined() || revoked.isBool()))
            return std::nullopt;
        entries.append(Entry{token.toString(), TokenIssuer{clientID.toString(), url}, revoked.toBool()});
    }
    return entries;
}

} // namespace quedra
