#pragma once

#include <QString>

#include <optional>
#include <utility>

// A value, or why the benchmark could not get it (plain English for its own output).
template<typename T>
class [[nodiscard]] Checked {
public:
    Checked(T value) : m_value(std::move(value)) {}

    static Checked failed(QString why)
    {
        Checked result;
        result.m_problem = std::move(why);
        return result;
    }

    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }
    const T &value() const { return *m_value; }
    const T &operator*() const { return *m_value; }
    const T *operator->() const { return &*m_value; }
    const QString &problem() const { return m_problem; }

private:
    Checked() = default;

    std::optional<T> m_value;
    QString m_problem;
};
