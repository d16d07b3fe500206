#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace quedra::emulator {

struct DriveFile;

// The subset of Drive's search language (files.list `q`) that folder and
// file lookups use: terms on name, mimeType, trashed and "'<id>' in parents",
// joined with and/or/not and parentheses. String literals are single-quoted
// with \' and \\ as the only escapes.
class DriveQuery {
public:
    struct Node;

    // Empty on a syntax error or an unsupported term; `error` then says why.
    static std::optional<DriveQuery> parse(const QString &text, QString *error = nullptr);

    // `rootId` is what the alias 'root' stands for.
    bool matches(const DriveFile &file, const QString &rootId) const;

private:
    std::shared_ptr<const Node> m_root;
};

} // namespace quedra::emulator
