/*
 * Carries either an operation's value or the Failure that replaced it. The converting constructors
 * let a function return a plain value or any of the error types directly, and callers test ok()
 * before they reach for value() or failure(). The void specialization has no value to hold, so it
 * stores just an optional Failure, where empty means success.
 */
#pragma once

#include "drive/Failure.h"

#include <optional>
#include <utility>
#include <variant>

namespace quedra {

// A value or the Failure that prevented it; what every asynchronous operation returns.
template<typename T>
class [[nodiscard]] Result {
public:
    // The alternatives are built by position, value at 0 and failure at 1, and ok() depends on
    // that order.
    Result(T value) : m_value(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : m_value(std::in_place_index<1>, std::move(failure)) {}
    // C++ applies at most one user-defined conversion implicitly, so returning a DriveError would
    // not reach Result by way of Failure without these overloads.
    Result(DriveError error) : Result(Failure(std::move(error))) {}
    Result(NetworkError error) : Result(Failure(std::move(error))) {}
    Result(LocalFileError error) : Result(Failure(std::move(error))) {}
    Result(DecodingError error) : Result(Failure(std::move(error))) {}

    bool ok() const { return m_value.index() == 0; }
    explicit operator bool() const { return ok(); }

    // On a failed result std::get throws std::bad_variant_access, as failure() does on a
    // successful one.
    T &value() & { return std::get<0>(m_value); }
    const T &value() const & { return std::get<0>(m_value); }
    // Lets a temporary Result give up its value by move; the reference is valid only as long as
    // that temporary.
    T &&value() && { return std::get<0>(std::move(m_value)); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }
    T &operator*() & { return value(); }
    const T &operator*() const & { return value(); }

    const Failure &failure() const { return std::get<1>(m_value); }

private:
    std::variant<T, Failure> m_value;
};

template<>
class [[nodiscard]] Result<void> {
public:
    // A default-constructed result is a success.
    Result() = default;
    Result(Failure failure) : m_failure(std::move(failure)) {}
    Result(DriveError error) : Result(Failure(std::move(error))) {}
    Result(NetworkError error) : Result(Failure(std::move(error))) {}
    Result(LocalFileError error) : Result(Failure(std::move(error))) {}
    Result(DecodingError error) : Result(Failure(std::move(error))) {}

    bool ok() const { return !m_failure.has_value(); }
    explicit operator bool() const { return ok(); }
    // Requires ok() to be false: unlike std::get in the general template, dereferencing an empty
    // optional is unchecked and undefined.
    const Failure &failure() const { return *m_failure; }

private:
    std::optional<Failure> m_failure;
};

} // namespace quedra
