/*
 * Parses a field selection into a tree of masks and uses it to trim JSON objects. A node either
 * selects everything below it (m_all) or just its named children, and an empty node selects
 * nothing. The parser works by recursive descent, with parseList and parseItem calling each other
 * for nested parts, and apply() walks the tree and the JSON together.
 */
#include "FieldMask.h"

#include <QJsonArray>

namespace quedra::emulator {

// Keeps a reference to the text, which must outlive the parser. The position is not rewound, so a
// parser is good for one run.
class FieldMaskParser {
public:
    explicit FieldMaskParser(const QString &text) : m_text(text) {}

    std::optional<FieldMask> run()
    {
        FieldMask mask;
        if (!parseList(mask))
            return std::nullopt;
        skipSpaces();
        // Leftover text makes the whole mask invalid, as in "id)" or "a*".
        if (m_pos != m_text.size())
            return std::nullopt;
        return mask;
    }

private:
    void skipSpaces()
    {
        while (m_pos < m_text.size() && m_text[m_pos].isSpace())
            ++m_pos;
    }

    bool parseList(FieldMask &into)
    {
        do {
            if (!parseItem(into))
                return false;
            // The comma is consumed inside the condition, and another item must follow: "id,"
            // fails in parseItem.
            skipSpaces();
        } while (m_pos < m_text.size() && m_text[m_pos] == u',' && ++m_pos);
        return true;
    }

    bool parseItem(FieldMask &into)
    {
        skipSpaces();
        const qsizetype start = m_pos;
        while (m_pos < m_text.size() && (m_text[m_pos].isLetterOrNumber() || m_text[m_pos] == u'_'))
            ++m_pos;
        QString name = m_text.mid(start, m_pos - start);
        if (name.isEmpty() && m_pos < m_text.size() && m_text[m_pos] == u'*') {
            ++m_pos;
            into.m_all = true;
            return true;
        }
        if (name.isEmpty())
            return false;
        skipSpaces();
        FieldMask sub;
        // A slash takes a single item, so "files/id,name" selects files/id and a top-level name.
        if (m_pos < m_text.size() && m_text[m_pos] == u'/') {
            ++m_pos;
            if (!parseItem(sub))
                return false;
        } else if (m_pos < m_text.size() && m_text[m_pos] == u'(') {
            ++m_pos;
            if (!parseList(sub))
                return false;
            skipSpaces();
            if (m_pos >= m_text.size() || m_text[m_pos] != u')')
                return false;
            ++m_pos;
        } else {
            sub.m_all = true;
        }
        // Merging lets "files/id,files/name" mean the same as "files(id,name)"; assigning would
        // keep just the last.
        into.m_children[name].merge(sub);
        return true;
    }

    const QString &m_text;
    qsizetype m_pos = 0;
};

std::optional<FieldMask> FieldMask::parse(const QString &text)
{
    return FieldMaskParser(text).run();
}

FieldMask FieldMask::everything()
{
    FieldMask mask;
    mask.m_all = true;
    return mask;
}

bool FieldMask::includes(const QString &key) const
{
    return m_all || m_children.contains(key);
}

FieldMask FieldMask::child(const QString &key) const
{
    // The mask for everything has no children to look up, so it is passed down as it is.
    if (m_all)
        return everything();
    return m_children.value(key);
}

void FieldMask::merge(const FieldMask &other)
{
    m_all = m_all || other.m_all;
    for (auto it = other.m_children.cbegin(); it != other.m_children.cend(); ++it)
        m_children[it.key()].merge(it.value());
}

// "files(id)" turns {"files":[{"id":"1","name":"a"}]} into {"files":[{"id":"1"}]}. Array items
// that are not objects are kept whole, as are plain values even when the mask names something
// below them.
QJsonObject FieldMask::apply(const QJsonObject &object) const
{
    if (m_all)
        return object;
    QJsonObject result;
    for (auto it = m_children.cbegin(); it != m_children.cend(); ++it) {
        const auto found = object.constFind(it.key());
        if (found == object.constEnd())
            continue;
        const QJsonValue value = found.value();
        if (value.isObject()) {
            result.insert(it.key(), it.value().apply(value.toObject()));
        } else if (value.isArray()) {
            QJsonArray items;
            for (const QJsonValue &item : value.toArray())
                items.append(item.isObject() ? QJsonValue(it.value().apply(item.toObject())) : item);
            result.insert(it.key(), items);
        } else {
            result.insert(it.key(), value);
        }
    }
    return result;
}

} // namespace quedra::emulator
