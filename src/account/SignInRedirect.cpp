/*
 * Reads the state, code and error from a redirect's query and decides whether they belong to a
 * given sign-in. A result without a state answers none.
 */
#include "account/SignInRedirect.h"

#include <QCryptographicHash>
#include <QUrlQuery>

namespace quedra {
namespace {

using QueryItems = QList<std::pair<QString, QString>>;

std::optional<QString> firstValue(const QueryItems &items, QStringView name)
{
    // Empty values are skipped, so code=&code=abc yields abc.
    for (const auto &[key, value] : items) {
        if (key == name && !value.isEmpty())
            return value;
    }
    return std::nullopt;
}

std::optional<QString> onlyValue(const QueryItems &items, QStringView name)
{
    std::optional<QString> found;
    for (const auto &[key, value] : items) {
        if (key != name)
            continue;
        // Any repeat disqualifies the parameter, even an equal or empty one: state=a&state= yields
        // nothing. That is why emptiness is tested only after the loop.
        if (found)
            return std::nullopt;
        found = value;
    }
    if (found && found->isEmpty())
        return std::nullopt;
    return found;
}

} // namespace

SignInRedirect SignInRedirect::read(const QUrl &url)
{
    // The result then has no fields set, so answers refuses it.
    if (!url.isValid() || !url.hasQuery())
        return {};
    const QueryItems items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    return SignInRedirect{onlyValue(items, u"state"), firstValue(items, u"code"), firstValue(items, u"error")};
}

bool SignInRedirect::answers(const QString &expectedState) const
{
    if (!state || expectedState.isEmpty())
        return false;
    // Compared through their hashes, so that the time a comparison takes tells a forger nothing
    // about how much of the state he guessed.
    const auto hashed = [](const QString &text) { return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256); };
    return hashed(*state) == hashed(expectedState);
}

} // namespace quedra
