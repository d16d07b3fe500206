#pragma once

#include <QString>

#include <optional>

class QSaveFile;

// Small files replaced so that a power cut leaves the old or the new one whole: the new file is synced
// before its rename (QSaveFile does that), the directory after it, so the rename itself is on disk too.
namespace quedra {

// Commits `file` and syncs the directory it lives in. Nothing when both reached stable storage, else the
// reason: the file's error (the old file is intact), or the directory's (the new file is in place, its
// rename may not survive a power cut).
std::optional<QString> commitDurably(QSaveFile &file);

// Syncs the directory holding `path`, so that an entry just created, renamed or removed in it survives a
// power cut. Nothing on success, else the reason.
std::optional<QString> syncDirectoryOf(const QString &path);

} // namespace quedra
