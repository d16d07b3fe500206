#pragma once

#include <QByteArray>
#include <QFileDevice>

namespace quedra {

// Writes all of `bytes` or reports failure. Open the file Unbuffered: a buffered device meets a full
// disk only when it flushes, and a single unbuffered write that only partly fits returns the part
// without an error. False leaves the reason in the file's errorString().
bool writeWhole(QFileDevice &file, const QByteArray &bytes);

} // namespace quedra
