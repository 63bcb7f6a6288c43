/*
 * Holds the filters of a REST query as typed parts and writes them out as text on demand. The
 * factories check the column and store operator and operand; queryItem then writes a filter as a
 * name and value of its own, treeText as a member of an or/and group. Both go through operand,
 * whose inTree flag decides whether texts are quoted, and a group calls treeText on its parts, so
 * groups nest to any depth. LikePattern escapes the caller's text before a pattern reaches a
 * filter.
 */
#include "supabase/postgrest_filter.h"

#include <QStringList>
#include <stdexcept>

namespace supabase {

namespace {

// The text of a value at the top level: verbatim, as the REST layer takes everything after the
// operator's dot there.
QString plainText(const Json &value) {
    if (value.is_string()) return json::string(value);
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.is_null()) return QStringLiteral("null");
    // Numbers, and arrays or objects too, go out as their JSON text.
    return QString::fromUtf8(json::dump(value));
}

// Inside a list or a tree, texts are quoted; numbers, booleans and null are not.
QString listText(const Json &value) {
    if (value.is_string()) return Filter::quote(json::string(value));
    if (value.is_number() || value.is_boolean() || value.is_null()) return plainText(value);
    // An array or object holds commas and quotes of its own, so its JSON text is quoted as a
    // whole: [1,2] becomes "[1,2]", one item and not two.
    return Filter::quote(plainText(value));
}

} // namespace

// Column names are written unquoted, so a dot, comma or parenthesis in one would be read as filter
// syntax. Letters outside ASCII are refused as well; a leading digit passes.
QString checkedColumn(const QString &column) {
    if (column.isEmpty()) throw std::invalid_argument("empty column name");
    for (QChar c : column) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
        if (!plain) throw std::invalid_argument("column name is not a plain identifier");
    }
    return column;
}

// One pass over the text, so a backslash added here is not escaped again: 5%_a* becomes 5\%\_a_.
// The "*" has no escape in this scheme, hence the one-character wildcard, which also matches other
// characters in that place.
QString LikePattern::escapeLiteral(const QString &text) {
    QString out;
    out.reserve(text.size() + 8);
    for (QChar c : text) {
        if (c == u'\\' || c == u'%' || c == u'_') {
            out += QLatin1Char('\\');
            out += c;
        } else if (c == u'*') {
            out += QLatin1Char('_');
        } else {
            out += c;
        }
    }
    return out;
}

LikePattern LikePattern::contains(const QString &text) {
    // The outer "*" are added after the escaping; escaped along with the text they would turn into
    // "_".
    return LikePattern(QLatin1Char('*') + escapeLiteral(text) + QLatin1Char('*'));
}

LikePattern LikePattern::startsWith(const QString &text) {
    return LikePattern(escapeLiteral(text) + QLatin1Char('*'));
}

LikePattern LikePattern::endsWith(const QString &text) {
    return LikePattern(QLatin1Char('*') + escapeLiteral(text));
}

LikePattern LikePattern::exactly(const QString &text) {
    return LikePattern(escapeLiteral(text));
}

// Escapes for the quoting only. A LIKE pattern passes through here after escapeLiteral, so its
// backslashes are doubled: 5\% becomes "5\\%", which the REST layer reads back as 5\%.
QString Filter::quote(const QString &text) {
    QString out = QStringLiteral("\"");
    for (QChar c : text) {
        if (c == u'\\' || c == u'"') out += QLatin1Char('\\');
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

Filter Filter::compare(const QString &column, const char *op, const Json &value) {
    Filter filter;
    filter._kind = Kind::compare;
    filter._column = checkedColumn(column);
    filter._op = QString::fromLatin1(op);
    filter._value = value;
    return filter;
}

Filter Filter::eq(const QString &column, const Json &value) { return compare(column, "eq", value); }
Filter Filter::neq(const QString &column, const Json &value) { return compare(column, "neq", value); }
Filter Filter::gt(const QString &column, const Json &value) { return compare(column, "gt", value); }
Filter Filter::gte(const QString &column, const Json &value) { return compare(column, "gte", value); }
Filter Filter::lt(const QString &column, const Json &value) { return compare(column, "lt", value); }
Filter Filter::lte(const QString &column, const Json &value) { return compare(column, "lte", value); }

Filter Filter::in(const QString &column, const QList<Json> &values) {
    Filter filter;
    filter._kind = Kind::list;
    filter._column = checkedColumn(column);
    filter._op = QStringLiteral("in");
    // An empty list is accepted and written as in.().
    filter._values = values;
    return filter;
}

Filter Filter::is(const QString &column, IsValue value) {
    Filter filter;
    // Shares Kind::compare but keeps its keyword in _pattern and leaves _value null; operand tells
    // the two apart by the operator.
    filter._kind = Kind::compare;
    filter._column = checkedColumn(column);
    filter._op = QStringLiteral("is");
    // Keywords, never quoted.
    switch (value) {
    case IsValue::null: filter._pattern = QStringLiteral("null"); break;
    case IsValue::isTrue: filter._pattern = QStringLiteral("true"); break;
    case IsValue::isFalse: filter._pattern = QStringLiteral("false"); break;
    case IsValue::unknown: filter._pattern = QStringLiteral("unknown"); break;
    }
    return filter;
}

Filter Filter::ilike(const QString &column, const LikePattern &pattern) {
    Filter filter;
    filter._kind = Kind::like;
    filter._column = checkedColumn(column);
    filter._op = QStringLiteral("ilike");
    filter._pattern = pattern.text();
    return filter;
}

Filter Filter::logic(const char *op, QList<Filter> parts) {
    // An empty group would be written as or=(), which has no condition to apply.
    if (parts.isEmpty()) throw std::invalid_argument("or()/and() need at least one part");
    Filter filter;
    filter._kind = Kind::logic;
    filter._op = QString::fromLatin1(op);
    filter._parts = std::move(parts);
    return filter;
}

Filter Filter::anyOf(QList<Filter> parts) {
    return logic("or", std::move(parts));
}

Filter Filter::allOf(QList<Filter> parts) {
    return logic("and", std::move(parts));
}

QString Filter::operand(bool inTree) const {
    switch (_kind) {
    case Kind::compare:
        // Must come before the use of _value, which is null for every "is" filter and would turn
        // is.true into is.null.
        if (_op == QLatin1String("is")) return _pattern;
        return inTree ? listText(_value) : plainText(_value);
    case Kind::list: {
        QStringList items;
        for (const auto &value : _values)
            items.append(listText(value));
        // Items are quoted at the top level too, since commas separate them: the texts a and b,c
        // give ("a","b,c").
        return QLatin1Char('(') + items.join(QLatin1Char(',')) + QLatin1Char(')');
    }
    case Kind::like:
        return inTree ? quote(_pattern) : _pattern;
    case Kind::logic: {
        QStringList items;
        for (const auto &part : _parts)
            items.append(part.treeText());
        return QLatin1Char('(') + items.join(QLatin1Char(',')) + QLatin1Char(')');
    }
    }
    return {};
}

std::pair<QString, QString> Filter::queryItem() const {
    // The operator takes the place of the column name: two parts give {"or", "(a.eq.1,b.eq.2)"}.
    if (_kind == Kind::logic) return {_op, operand(true)};
    return {_column, _op + QLatin1Char('.') + operand(false)};
}

QString Filter::treeText() const {
    // No dot between operator and parenthesis, unlike a column filter: or(a.eq.1,b.eq.2) next to
    // a.eq.1.
    if (_kind == Kind::logic) return _op + operand(true);
    return _column + QLatin1Char('.') + _op + QLatin1Char('.') + operand(true);
}

} // namespace supabase
