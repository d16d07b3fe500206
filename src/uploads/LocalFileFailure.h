#pragma once

#include "drive/Failure.h"

namespace quedra {

// A local file could not be read, copied or written: reported with the platform's own text,
// and never taken for a lost connection.
inline Failure localFileFailure(const QString &text)
{
    return LocalFileError{text};
}

} // namespace quedra
