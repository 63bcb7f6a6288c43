#pragma once

#include "runtime/json/json.h"

#include <QList>
#include <QString>
#include <utility>

namespace supabase {

// A LIKE pattern made of the caller's text and wildcards placed by code. The caller's text
// matches only itself: "\", "%" and "_" are escaped for LIKE, and a "*" (which the REST layer
// turns into "%" wherever it stands) becomes the one-character wildcard "_".
class LikePattern final {
public:
    static LikePattern contains(const QString &text);
    static LikePattern startsWith(const QString &text);
    static LikePattern endsWith(const QString &text);
    static LikePattern exactly(const QString &text);

    // The pattern as the REST layer reads it, "*" being the any-length wildcard.
    const QString &text() const { return _text; }
    bool operator==(const LikePattern &) const = default;

    static QString escapeLiteral(const QString &text);

private:
    explicit LikePattern(QString text) : _text(std::move(text)) {}
    QString _text;
};

enum class IsValue { null, isTrue, isFalse, unknown };

// One typed filter of a REST query. Values never change the filter's structure: inside an
// or/and tree every text is double-quoted with "\" and "\"" escaped, and column names are plain
// identifiers (anything else throws std::invalid_argument).
class Filter final {
public:
    static Filter eq(const QString &column, const Json &value);
    static Filter neq(const QString &column, const Json &value);
    static Filter gt(const QString &column, const Json &value);
    static Filter gte(const QString &column, const Json &value);
    static Filter lt(const QString &column, const Json &value);
    static Filter lte(const QString &column, const Json &value);
    static Filter in(const QString &column, const QList<Json> &values);
    static Filter is(const QString &column, IsValue value);
    static Filter ilike(const QString &column, const LikePattern &pattern);
    static Filter anyOf(QList<Filter> parts); // or(...)
    static Filter allOf(QList<Filter> parts); // and(...)

    // The query item at the top level of a request: {"name", "ilike.*x*"} or {"or", "(…)"}.
    std::pair<QString, QString> queryItem() const;
    // The same filter inside an or/and tree: name.ilike."*x*".
    QString treeText() const;

    // A text quoted for a list or a logic tree: "a\"b".
    static QString quote(const QString &text);

private:
    enum class Kind { compare, list, like, logic };
    Filter() = default;
    static Filter compare(const QString &column, const char *op, const Json &value);
    static Filter logic(const char *op, QList<Filter> parts);
    QString operand(bool inTree) const;

    Kind _kind = Kind::compare;
    QString _column;
    QString _op;
    Json _value;
    QList<Json> _values;
    QString _pattern;
    QList<Filter> _parts;
};

// Plain identifiers only: letters, digits and "_" (the REST layer's reserved characters cannot
// appear). Throws std::invalid_argument otherwise.
QString checkedColumn(const QString &column);

} // namespace supabase
