#pragma once

#include <QString>

#include <variant>

namespace quedra {

// The errors of the capture pipeline. The description is shown to the user unchanged.
class CaptureError {
public:
    enum class Kind { configuration, writer, noCamera, emptySegment };

    static CaptureError configuration(const QString &text) { return {Kind::configuration, text}; }
    static CaptureError writer(const QString &text) { return {Kind::writer, text}; }
    static CaptureError noCamera() { return {Kind::noCamera, {}}; }
    static CaptureError emptySegment() { return {Kind::emptySegment, {}}; }

    Kind kind() const { return m_kind; }
    QString localizedDescription() const;

    friend bool operator==(const CaptureError &, const CaptureError &) = default;

private:
    CaptureError(Kind kind, const QString &text) : m_kind(kind), m_text(text) {}

    Kind m_kind;
    QString m_text;
};

// A value or the capture error that prevented it.
template<typename T>
using CaptureResult = std::variant<T, CaptureError>;

} // namespace quedra
