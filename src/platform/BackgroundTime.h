#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace quedra {

// Time the process asks for to finish work before the system may suspend it. Holds are counted:
// the system is held while any is open. `expired` runs on the main thread when the system takes
// the time back before the hold ends; the hold is then over and its token must not be ended again.
class BackgroundTime {
public:
    using Token = quint64;
    virtual ~BackgroundTime() = default;
    // Nothing when the system gives no time (no session manager): the work then simply runs on.
    virtual std::optional<Token> beginHold(const QString &name, std::function<void()> expired) = 0;
    virtual void endHold(Token token) = 0;
};

} // namespace quedra
