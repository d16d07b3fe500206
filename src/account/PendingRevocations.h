#pragma once

#include "account/GoogleTokens.h"
#include "account/SecretBackend.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace quedra {

// Refresh tokens the user signed out of that Google may still accept, or that the keychain may still
// hold: a sign-out that could not revoke them (offline, or Google did not answer) keeps them here
// until a later attempt does, so that a forgotten token does not stay valid without anyone
// knowing; and one whose tokens the keychain refused to forget keeps them here, revoked or not, so
// that a later start does not take them for a signed-in account. Kept in a secret item of its
// own (the keychain's 0600 file, written whole or not at all), because the secret store that
// refused to forget the tokens may refuse this too. Lives on one thread.
class PendingRevocations {
public:
    struct Entry {
        QString refreshToken;
        TokenIssuer issuer; // where it is revoked, and who may revoke it
        bool revoked = false; // kept only because the keychain may still hold it

        friend bool operator==(const Entry &, const Entry &) = default;
    };

    // Without an item they are kept in memory only, for this run.
    explicit PendingRevocations(std::unique_ptr<SecretBackend> item);

    // Reads the item; an item that does not decode is left alone and counts as empty.
    QCoro::Task<> load();

    QList<Entry> entries() const { return m_entries; }
    // The entry of that token, revoked or not.
    std::optional<Entry> find(const QString &refreshToken, const TokenIssuer &issuer) const;

    // Nothing when the item holds the change (or there is no item), else the reason it does not.
    QCoro::Task<std::optional<QString>> add(QString refreshToken, TokenIssuer issuer);
    QCoro::Task<std::optional<QString>> markRevoked(QString refreshToken, TokenIssuer issuer);
    QCoro::Task<std::optional<QString>> remove(QString refreshToken, TokenIssuer issuer);

    // {"revocations": [{"refreshToken", "clientID", "tokenEndpoint", "revoked"}, ...]}
    static QByteArray toJson(const QList<Entry> &entries);
    static std::optional<QList<Entry>> fromJson(const QByteArray &json);

private:
    QCoro::Task<std::optional<QString>> save();

    std::unique_ptr<SecretBackend> m_item;
    QList<Entry> m_entries;
};

} // namespace quedra
