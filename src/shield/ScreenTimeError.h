#pragma once

#include <QString>

namespace quedra {

// Why asking for the Screen Time permission failed. The message is shown to the user unchanged.
class ScreenTimeError {
public:
    enum class Kind {
        restricted,
        unavailable,
        invalidAccountType,
        authorizationConflict,
        authorizationCanceled,
        networkError,
        other, // any other failure, shown by its own description
    };

    static ScreenTimeError of(Kind kind) { return {kind, {}}; }
    static ScreenTimeError other(const QString &description) { return {Kind::other, description}; }

    Kind kind() const { return m_kind; }
    QString message() const;

    friend bool operator==(const ScreenTimeError &, const ScreenTimeError &) = default;

private:
    ScreenTimeError(Kind kind, const QString &description) : m_kind(kind), m_description(description) {}

    Kind m_kind;
    QString m_description;
};

} // namespace quedra
