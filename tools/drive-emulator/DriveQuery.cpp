/*
 * Turns a search expression into a tree and tests files against it. DriveQuery::parse() runs the
 * Tokenizer over the whole text, then the Parser, a recursive descent parser that builds immutable
 * shared nodes, and keeps the root. matches() walks that tree through evaluate() for one file at a
 * time. Failure travels as false or a null node together with a message in the error string.
 * evaluate() does no checks of its own and relies on the parser to build only valid combinations.
 */
#include "DriveQuery.h"

#include "DriveStore.h"

#include <vector>

namespace quedra::emulator {

// Which members count depends on kind. And and Or use both children, Not only left, InParents only
// text, and Compare uses field and op with text, or with flag for "trashed".
struct DriveQuery::Node {
    enum class Kind { And, Or, Not, Compare, InParents };
    enum class Op { Equal, NotEqual, Contains };

    Kind kind = Kind::Compare;
    std::shared_ptr<const Node> left;
    std::shared_ptr<const Node> right;
    QString field;
    Op op = Op::Equal;
    QString text;
    bool flag = false;
};

namespace {

// For a String, text is the unescaped value without quotes. The type keeps a quoted 'and' apart
// from the keyword, as keywords are matched only against Word tokens.
struct Token {
    enum class Type { Word, String, Operator, Open, Close, End };
    Type type = Type::End;
    QString text;
};

class Tokenizer {
public:
    explicit Tokenizer(const QString &text) : m_text(text) {}

    // On success the list ends with exactly one End token, even for empty text. The parser depends
    // on it to stop without checking bounds.
    bool run(std::vector<Token> &tokens, QString &error)
    {
        while (true) {
            while (m_pos < m_text.size() && m_text[m_pos].isSpace())
                ++m_pos;
            if (m_pos >= m_text.size()) {
                tokens.push_back({Token::Type::End, {}});
                return true;
            }
            const QChar c = m_text[m_pos];
            if (c == u'(') {
                tokens.push_back({Token::Type::Open, QStringLiteral("(")});
                ++m_pos;
            } else if (c == u')') {
                tokens.push_back({Token::Type::Close, QStringLiteral(")")});
                ++m_pos;
            } else if (c == u'\'') {
                QString value;
                if (!readString(value, error))
                    return false;
                tokens.push_back({Token::Type::String, value});
            } else if (c == u'=' ) {
                tokens.push_back({Token::Type::Operator, QStringLiteral("=")});
                ++m_pos;
            } else if (c == u'!' && m_pos + 1 < m_text.size() && m_text[m_pos + 1] == u'=') {
                // A lone '!' does not match here and ends in the "Unexpected character" error
                // below.
                tokens.push_back({Token::Type::Operator, QStringLiteral("!=")});
                m_pos += 2;
            } else if (c == u'<' || c == u'>') {
                error = QStringLiteral("Comparisons with < and > are not supported here.");
                return false;
            } else if (c.isLetter() || c == u'_') {
                // A word may contain digits but not begin with one. Keywords, field names and true
                // or false all come out as Word; only the parser tells them apart.
                const qsizetype start = m_pos;
                while (m_pos < m_text.size() && (m_text[m_pos].isLetterOrNumber() || m_text[m_pos] == u'_'))
                    ++m_pos;
                tokens.push_back({Token::Type::Word, m_text.mid(start, m_pos - start)});
            } else {
                error = QStringLiteral("Unexpected character '%1' at %2.").arg(c).arg(m_pos);
                return false;
            }
        }
    }

private:
    // Expects m_pos on the opening quote and leaves it just after the closing one. The text
    // 'it\'s' yields it's.
    bool readString(QString &value, QString &error)
    {
        ++m_pos;  // opening quote
        while (m_pos < m_text.size()) {
            const QChar c = m_text[m_pos++];
            if (c == u'\'')
                return true;
            if (c == u'\\') {
                // A backslash at the very end has nothing to escape, so it is reported as an
                // unterminated string.
                if (m_pos >= m_text.size())
                    break;
                const QChar escaped = m_text[m_pos++];
                if (escaped != u'\'' && escaped != u'\\') {
                    error = QStringLiteral("Invalid escape sequence '\\%1' in a string.").arg(escaped);
                    return false;
                }
                value += escaped;
                continue;
            }
            value += c;
        }
        error = QStringLiteral("Unterminated string.");
        return false;
    }

    // Only a reference, so the text must outlive the tokenizer; in parse() it does, as the
    // tokenizer is a local there.
    const QString &m_text;
    qsizetype m_pos = 0;
};

using NodePtr = std::shared_ptr<const DriveQuery::Node>;

// One method per level of precedence: "or" binds loosest, then "and", then "not". So "a or b and
// c" groups as a or (b and c), and "not a and b" as (not a) and b.
class Parser {
public:
    Parser(std::vector<Token> tokens) : m_tokens(std::move(tokens)) {}

    NodePtr run(QString &error)
    {
        NodePtr node = parseOr(error);
        // A complete expression must use up all tokens. In "trashed = true name = 'a'" the first
        // term parses, and the leftover word gives "Unexpected 'name'."
        if (node && peek().type != Token::Type::End) {
            error = QStringLiteral("Unexpected '%1'.").arg(peek().text);
            return nullptr;
        }
        return node;
    }

private:
    const Token &peek() const { return m_tokens[m_index]; }
    // Does not move past the last token, so repeated calls at the end keep returning End and
    // peek() stays in bounds. It returns a copy, which the callers keep while the index moves on.
    Token take() { return m_tokens[m_index < m_tokens.size() - 1 ? m_index++ : m_index]; }
    // Ignores case, so "AND" and "and" are the same keyword.
    bool peekWord(const char *word) const
    {
        return peek().type == Token::Type::Word
            && peek().text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    }

    // For Not, the operand goes into left and right stays null.
    static NodePtr join(DriveQuery::Node::Kind kind, NodePtr left, NodePtr right)
    {
        auto node = std::make_shared<DriveQuery::Node>();
        node->kind = kind;
        node->left = std::move(left);
        node->right = std::move(right);
        return node;
    }

    NodePtr parseOr(QString &error)
    {
        NodePtr left = parseAnd(error);
        // Looping instead of recursing groups equal operators from the left: a or b or c becomes
        // (a or b) or c. A null left ends the loop and passes the failure up, with error already
        // set.
        while (left && peekWord("or")) {
            take();
            NodePtr right = parseAnd(error);
            if (!right)
                return nullptr;
            left = join(DriveQuery::Node::Kind::Or, left, right);
        }
        return left;
    }

    NodePtr parseAnd(QString &error)
    {
        NodePtr left = parseUnary(error);
        while (left && peekWord("and")) {
            take();
            NodePtr right = parseUnary(error);
            if (!right)
                return nullptr;
            left = join(DriveQuery::Node::Kind::And, left, right);
        }
        return left;
    }

    NodePtr parseUnary(QString &error)
    {
        if (peekWord("not")) {
            take();
            // Calls itself, so "not not x" is accepted and "not" can stand before a parenthesis.
            NodePtr inner = parseUnary(error);
            return inner ? join(DriveQuery::Node::Kind::Not, inner, nullptr) : nullptr;
        }
        if (peek().type == Token::Type::Open) {
            take();
            // Starts again at the loosest level, which is how parentheses override precedence.
            NodePtr inner = parseOr(error);
            if (!inner)
                return nullptr;
            if (peek().type != Token::Type::Close) {
                error = QStringLiteral("Missing ')'.");
                return nullptr;
            }
            take();
            return inner;
        }
        return parseTerm(error);
    }

    // A leading string can only begin the "'<id>' in parents" form; everything else is field,
    // operator, value. Unlike the keywords, "parents" and the field names are case-sensitive.
    NodePtr parseTerm(QString &error)
    {
        auto node = std::make_shared<DriveQuery::Node>();
        if (peek().type == Token::Type::String) {
            node->text = take().text;
            if (!peekWord("in")) {
                error = QStringLiteral("Expected 'in' after a string.");
                return nullptr;
            }
            take();
            const Token collection = take();
            if (collection.type != Token::Type::Word || collection.text != QLatin1String("parents")) {
                error = QStringLiteral("Only 'in parents' is supported.");
                return nullptr;
            }
            node->kind = DriveQuery::Node::Kind::InParents;
            return node;
        }
        // At the end of the input this takes the End token, so an empty query or a dangling "and"
        // is reported as a missing search term.
        const Token field = take();
        if (field.type != Token::Type::Word) {
            error = QStringLiteral("Expected a search term.");
            return nullptr;
        }
        node->kind = DriveQuery::Node::Kind::Compare;
        node->field = field.text;
        const Token op = take();
        if (op.type == Token::Type::Operator) {
            node->op = op.text == QLatin1String("=") ? DriveQuery::Node::Op::Equal
                                                     : DriveQuery::Node::Op::NotEqual;
        } else if (op.type == Token::Type::Word
                   && op.text.compare(QLatin1String("contains"), Qt::CaseInsensitive) == 0) {
            node->op = DriveQuery::Node::Op::Contains;
        } else {
            error = QStringLiteral("Expected an operator after '%1'.").arg(field.text);
            return nullptr;
        }
        const Token value = take();
        if (node->field == QLatin1String("name") || node->field == QLatin1String("mimeType")) {
            if (value.type != Token::Type::String) {
                error = QStringLiteral("'%1' needs a quoted string.").arg(node->field);
                return nullptr;
            }
            node->text = value.text;
            return node;
        }
        // "contains" is refused because evaluate() handles only equality for this field, and a
        // quoted 'true' is refused because it is a String, not a Word.
        if (node->field == QLatin1String("trashed")) {
            if (node->op == DriveQuery::Node::Op::Contains || value.type != Token::Type::Word
                || (value.text != QLatin1String("true") && value.text != QLatin1String("false"))) {
                error = QStringLiteral("'trashed' takes = or != with true or false.");
                return nullptr;
            }
            node->flag = value.text == QLatin1String("true");
            return node;
        }
        error = QStringLiteral("Unsupported search term '%1'.").arg(node->field);
        return nullptr;
    }

    std::vector<Token> m_tokens;
    size_t m_index = 0;
};

// Recurses without null checks: the parser gives And and Or two children and Not a left one.
bool evaluate(const DriveQuery::Node &node, const DriveFile &file, const QString &rootId)
{
    using Kind = DriveQuery::Node::Kind;
    using Op = DriveQuery::Node::Op;
    switch (node.kind) {
    case Kind::And:
        return evaluate(*node.left, file, rootId) && evaluate(*node.right, file, rootId);
    case Kind::Or:
        return evaluate(*node.left, file, rootId) || evaluate(*node.right, file, rootId);
    case Kind::Not:
        return !evaluate(*node.left, file, rootId);
    case Kind::InParents: {
        // The alias is replaced per call, so the tree itself does not depend on a particular root
        // id.
        const QString parent = node.text == QLatin1String("root") ? rootId : node.text;
        return file.parents.contains(parent);
    }
    case Kind::Compare:
        break;
    }
    // The inner comparison says whether the values agree, the outer one whether they should. For a
    // file not in the trash, "trashed != true" gives false == false, which is a match.
    if (node.field == QLatin1String("trashed"))
        return (file.trashed == node.flag) == (node.op == Op::Equal);
    // The parser lets through only three fields, and "trashed" is handled above, so whatever is
    // not "name" must be mimeType.
    const QString &actual = node.field == QLatin1String("name") ? file.name : file.mimeType;
    switch (node.op) {
    case Op::Equal: return actual == node.text;
    case Op::NotEqual: return actual != node.text;
    // Matches anywhere in the value and ignores case, whereas = and != compare exactly.
    case Op::Contains: return actual.contains(node.text, Qt::CaseInsensitive);
    }
    return false;
}

} // namespace

std::optional<DriveQuery> DriveQuery::parse(const QString &text, QString *error)
{
    // Collected locally so that the helpers can write to it even if the caller passed no error
    // pointer.
    QString message;
    std::vector<Token> tokens;
    Tokenizer tokenizer(text);
    NodePtr root;
    if (tokenizer.run(tokens, message))
        root = Parser(std::move(tokens)).run(message);
    // Null after a failure in either stage, since the parser is not run when the tokenizer fails.
    if (!root) {
        if (error)
            *error = message;
        return std::nullopt;
    }
    DriveQuery query;
    // parse() hands out a query only with a root set, which is what lets matches() dereference it
    // without a check.
    query.m_root = std::move(root);
    return query;
}

bool DriveQuery::matches(const DriveFile &file, const QString &rootId) const
{
    return evaluate(*m_root, file, rootId);
}

} // namespace quedra::emulator
