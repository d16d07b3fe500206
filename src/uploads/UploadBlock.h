#pragma once

#include <QString>

namespace quedra {

// Why no upload may start now.
enum class UploadBlock { driveNotConfigured, reauthorizationNeeded, notSignedIn, offline };

// Only the user can lift it (configure the build, connect the account): time in the background,
// however long, sends nothing.
constexpr bool needsTheUser(UploadBlock block)
{
    return block != UploadBlock::offline;
}

QString uploadBlockText(UploadBlock block);

} // namespace quedra
