#pragma once

#include "drive/Result.h"

#include <QString>

#include <QCoroTask>

namespace quedra {

// Hands out access tokens for the Drive requests (the token store implements it).
class AccessTokenSource {
public:
    virtual ~AccessTokenSource() = default;
    // A token that is still valid; with `forceRefresh`, a freshly refreshed one.
    virtual QCoro::Task<Result<QString>> validAccessToken(bool forceRefresh) = 0;
};

} // namespace quedra
