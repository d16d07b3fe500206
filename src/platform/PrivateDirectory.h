#pragma once

#include <QString>
#include <QStringList>

namespace quedra {

// Takes every access by group and others away from `directory` and everything below it:
// directories end at most 0700, other files at most 0600 (bits the owner lacks are not added).
// Symbolic links inside are neither followed nor changed; `directory` itself may be one.
// Meant for directories that belong to the app alone. A missing directory is fine. Returns one
// "path: platform text" per entry that could not be read or changed.
QStringList makePrivate(const QString &directory);

} // namespace quedra
