#pragma once

#include <QByteArray>
#include <QString>

namespace quedra::emulator {

// Unpadded base64url of `byteCount` bytes from the system's secure generator.
QString randomUrlSafe(int byteCount);
// `length` characters from [A-Za-z0-9_-], the alphabet of Drive's ids.
QString randomIdText(int length);

QByteArray base64Url(const QByteArray &bytes);

} // namespace quedra::emulator
