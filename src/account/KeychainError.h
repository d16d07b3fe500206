#pragma once

#include <QString>

namespace quedra {

// Why the tokens could not be kept or forgotten on this device. The description is a fixed
// Spanish sentence followed by what the stores themselves said.
struct KeychainError {
    enum class Kind {
        notSaved,      // neither the secret store nor the file took the tokens
        staleFileKept, // the secret store took them, but an older file that reads would prefer stayed
        notRemoved,    // a sign-out left the tokens in a store or a file
        revocationNotKept, // a revocation to retry later could not be written down
    };

    Kind kind = Kind::notSaved;
    QString platformText;

    QString description() const;

    friend bool operator==(const KeychainError &, const KeychainError &) = default;
};

} // namespace quedra
