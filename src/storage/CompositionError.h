#pragma once

#include <QString>

#include <variant>

namespace quedra {

// Why an incident's blocks could not be joined into one movie. The description is shown to the user
// unchanged.
class CompositionError {
public:
    enum class Kind { exportFailed, noChunks };

    // Without a text the description is the generic export failure.
    static CompositionError exportFailed(const QString &text = {}) { return {Kind::exportFailed, text}; }
    static CompositionError noChunks() { return {Kind::noChunks, {}}; }

    Kind kind() const { return m_kind; }
    QString localizedDescription() const;

    friend bool operator==(const CompositionError &, const CompositionError &) = default;

private:
    CompositionError(Kind kind, const QString &text) : m_kind(kind), m_text(text) {}

    Kind m_kind;
    QString m_text;
};

// A value or the error that prevented it.
template<typename T>
using CompositionResult = std::variant<T, CompositionError>;

} // namespace quedra
