#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace quedra {

// What the authorization server sent back to the app's redirect URI (RFC 6749 §4.1.2): the
// `state` the app put on the authorization page, and either a `code` or an `error`. Values are
// read fully decoded; a parameter without a value counts as absent.
struct SignInRedirect {
    // The state when the query carries exactly one: a redirect with two cannot say which sign-in
    // it answers.
    std::optional<QString> state;
    // The first code.
    std::optional<QString> code;
    // The first error.
    std::optional<QString> error;

    static SignInRedirect read(const QUrl &url);

    // Whether the redirect answers the sign-in that sent `expectedState`. An empty expected state
    // is no sign-in's: nothing answers it.
    bool answers(const QString &expectedState) const;
};

} // namespace quedra
