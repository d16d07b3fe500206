#pragma once

#include <QCoroTask>

namespace quedra {

// The Google sign-in status as the model refreshes it at start-up and on activation.
class SignInStatus {
public:
    virtual ~SignInStatus() = default;
    virtual QCoro::Task<> refreshStatus() = 0;
};

} // namespace quedra
