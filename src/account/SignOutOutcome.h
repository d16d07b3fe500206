#pragma once

#include "account/KeychainError.h"
#include "drive/Failure.h"

#include <QString>

#include <optional>

namespace quedra {

// What a sign-out left behind. The run itself is signed out in every case.
struct SignOutOutcome {
    // The tokens are still on this device (the secret store refused to forget them), or the
    // revocation to retry could not be written down.
    std::optional<KeychainError> keychainError;
    // Why Google may still accept the refresh token; a later start, or the network coming back,
    // tries again. Nothing when it was revoked or there was none.
    std::optional<Failure> revocationFailure;

    bool isClean() const { return !keychainError && !revocationFailure; }
    // For the screens, in Spanish; empty when clean.
    QString description() const;
};

} // namespace quedra
