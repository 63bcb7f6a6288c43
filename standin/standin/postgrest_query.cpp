/*
 * Turns the text of a PostgREST-style query string into filter trees, order terms and select
 * items, and evaluates them against rows held as JSON. A parser that meets bad input fills the
 * caller's error text and returns nothing, so a failed parse gives no partial result. parseFilters
 * builds one tree that matches walks for a row; filtering, sorting and projection all read cells
 * through cellOf. The only shared state is two constant lists, so rows can be matched, sorted and
 * projected in whatever order the caller needs. shapeResult comes last, because it rewrites a
 * finished response.
 */
#include "standin/postgrest_query.h"

#include "runtime/time/instant.h"

#include <QRegularExpression>
#include <algorithm>

namespace standin::postgrest {
namespace {

// The four logic names are listed although parseFilters handles them before it consults this list,
// because isReservedParameter must also report them as not being columns.
const QStringList reservedParameters = {QStringLiteral("select"), QStringLiteral("order"), QStringLiteral("limit"),
                                        QStringLiteral("offset"), QStringLiteral("on_conflict"),
                                        QStringLiteral("columns"), QStringLiteral("or"), QStringLiteral("and"),
                                        QStringLiteral("not.or"), QStringLiteral("not.and")};

// An operator needs an entry here and a branch in matchCondition: parseCondition refuses what is
// absent, and a listed operator without a branch would match no row.
const QStringList knownOperators = {QStringLiteral("eq"),   QStringLiteral("neq"),   QStringLiteral("gt"),
                                    QStringLiteral("gte"),  QStringLiteral("lt"),    QStringLiteral("lte"),
                                    QStringLiteral("like"), QStringLiteral("ilike"), QStringLiteral("in"),
                                    QStringLiteral("is"),   QStringLiteral("match"), QStringLiteral("imatch")};

// A value in double quotes loses them; a backslash keeps the next character as it is.
QString unquote(const QString &text) {
    // Both quotes must be there, so a lone quote character or half-quoted text comes back
    // unchanged.
    if (text.size() < 2 || !text.startsWith(QLatin1Char('"')) || !text.endsWith(QLatin1Char('"'))) return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 1; i + 1 < text.size(); ++i) {
        // The bound keeps the closing quote from being taken as an escaped character. The inner
        // text a\"b becomes a"b, while a backslash directly before the closing quote stays as it
        // is.
        if (text[i] == QLatin1Char('\\') && i + 2 < text.size()) ++i;
        out.append(text[i]);
    }
    return out;
}

// The first '.' outside double quotes, or -1.
qsizetype firstDot(const QString &text) {
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // Skipping the escaped character keeps an escaped quote from ending the quoted part: in
        // "a\".b".eq.1 the dot found is the one before eq.
        if (quoted && c == QLatin1Char('\\')) {
            ++i;
        } else if (c == QLatin1Char('"')) {
            quoted = !quoted;
        } else if (!quoted && c == QLatin1Char('.')) {
            return i;
        }
    }
    return -1;
}

// The conversion uses the C locale, so the decimal mark is a dot whatever the system's settings
// are. Text that is not wholly a number gives nothing, which compareCell passes on as not
// comparable.
std::optional<double> asNumber(const QString &text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok) return std::nullopt;
    return value;
}

// Strings yield their own content and other types their JSON text, so a pattern such as 4% can
// match the number 42.
QString cellText(const Json &cell) {
    if (cell.is_string()) return json::string(cell);
    if (cell.is_boolean()) return cell.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    return QString::fromUtf8(json::dump(cell));
}

template<typename T>
int threeWay(const T &a, const T &b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Time order applies only when both texts parse as instants, with a missing offset read as UTC.
// 2024-01-01T00:00:00Z and 2024-01-01T01:00:00+01:00 are then equal although their characters
// differ.
int compareTexts(const QString &a, const QString &b) {
    const auto left = Instant::parseIso8601(a, Instant::MissingOffset::utc);
    const auto right = Instant::parseIso8601(b, Instant::MissingOffset::utc);
    // Ten characters is the length of a plain date such as 2024-01-31; shorter text is compared
    // character by character.
    if (left && right && a.size() >= 10 && b.size() >= 10) return threeWay(left->micros(), right->micros());
    return threeWay(a, b);
}

// How a cell compares with a text operand, as the database would cast it; nothing when the
// cell is null or the two cannot be compared.
std::optional<int> compareCell(const Json &cell, const QString &operand) {
    if (cell.is_null()) return std::nullopt;
    if (cell.is_number()) {
        const auto number = asNumber(operand);
        if (!number) return std::nullopt;
        // Integers are compared as 64-bit values because a double cannot tell 9007199254740992
        // from 9007199254740993. Operands with a dot or an exponent, such as 1e3, and those too
        // large for 64 bits go on to the double comparison.
        if (cell.is_number_integer() && !operand.contains(QLatin1Char('.')) && !operand.contains(QLatin1Char('e'))) {
            bool ok = false;
            const qint64 integer = operand.trimmed().toLongLong(&ok);
            if (ok) return threeWay(cell.get<qint64>(), integer);
        }
        return threeWay(cell.get<double>(), *number);
    }
    // True, t, false and f are accepted in either case. Another operand, 1 included, is not
    // comparable, and false orders before true.
    if (cell.is_boolean()) {
        const QString lowered = operand.trimmed().toLower();
        bool value;
        if (lowered == QStringLiteral("true") || lowered == QStringLiteral("t")) value = true;
        else if (lowered == QStringLiteral("false") || lowered == QStringLiteral("f")) value = false;
        else return std::nullopt;
        return threeWay(int(cell.get<bool>()), int(value));
    }
    if (cell.is_string()) {
        const QString text = json::string(cell);
        if (text == operand) return 0;
        return compareTexts(text, operand);
    }
    // Arrays and objects compare through their JSON text, so equality depends on the exact
    // spelling that json::dump produces.
    return threeWay(cellText(cell), operand);
}

// Sorting needs an answer for each pair, so unlike compareCell this yields an order even for mixed
// types, by their text: the number 10 comes before the string 9. sortRows deals with nulls before
// calling it.
int compareCells(const Json &a, const Json &b) {
    if (a.is_number() && b.is_number()) {
        if (a.is_number_integer() && b.is_number_integer()) return threeWay(a.get<qint64>(), b.get<qint64>());
        return threeWay(a.get<double>(), b.get<double>());
    }
    if (a.is_boolean() && b.is_boolean()) return threeWay(int(a.get<bool>()), int(b.get<bool>()));
    if (a.is_string() && b.is_string()) return compareTexts(json::string(a), json::string(b));
    return threeWay(cellText(a), cellText(b));
}

// Builds an anchored expression, so the pattern must cover the whole text. Characters without a
// LIKE meaning are escaped: a.c% becomes ^a\.c.*$ and its dot matches only a dot.
QRegularExpression likePattern(const QString &pattern, bool caseInsensitive) {
    QString expression = QStringLiteral("^");
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        // The character after a backslash is taken literally, so 50\% matches only the text 50%. A
        // backslash at the very end falls through to the last branch and stands for itself.
        if (c == QLatin1Char('\\') && i + 1 < pattern.size()) {
            expression += QRegularExpression::escape(QString(pattern[++i]));
        } else if (c == QLatin1Char('%') || c == QLatin1Char('*')) {
            expression += QStringLiteral(".*");
        } else if (c == QLatin1Char('_')) {
            expression += QLatin1Char('.');
        } else {
            expression += QRegularExpression::escape(QString(c));
        }
    }
    expression += QLatin1Char('$');
    // Without this option % and _ would stop at a line break inside a cell.
    QRegularExpression::PatternOptions options = QRegularExpression::DotMatchesEverythingOption;
    if (caseInsensitive) options |= QRegularExpression::CaseInsensitiveOption;
    return QRegularExpression(expression, options);
}

// The cell a column reference names: "col", or a JSON path "col->a->>b".
Json cellOf(const Json &row, const QString &column) {
    // Splitting on -> leaves the second > of ->> at the front of the next part, which marks that
    // step as text: data->a->>b gives data, a and >b.
    const QStringList parts = column.split(QStringLiteral("->"));
    Json value = json::member(row, unquote(parts.first()).toStdString());
    for (qsizetype i = 1; i < parts.size(); ++i) {
        QString part = parts[i];
        const bool text = part.startsWith(QLatin1Char('>'));
        if (text) part.remove(0, 1);
        if (value.is_object()) {
            value = json::member(value, part.toStdString());
        } else if (value.is_array()) {
            bool ok = false;
            const int index = part.toInt(&ok);
            // An index that is not a number or lies outside 0 to size - 1 gives null. Stepping
            // into a scalar gives null too, and null stays null through the remaining steps.
            value = ok && index >= 0 && index < int(value.size()) ? value[index] : Json();
        } else {
            value = Json();
        }
        // A ->> step turns a number into text, so what follows compares it as text: 10 read this
        // way orders before 9. Null stays null, so that is.null still works on it.
        if (text && !value.is_null() && !value.is_string()) value = cellText(value).toStdString();
    }
    return value;
}

// Leaves node.negated alone; matches applies it to the result.
bool matchCondition(const FilterNode &node, const Json &row) {
    const Json cell = cellOf(row, node.column);
    const QString &op = node.op;
    if (op == QStringLiteral("is")) {
        // The word is compared without regard to case. True and false need a real JSON boolean, so
        // a cell holding the string true matches neither.
        const QString value = node.value.toLower();
        if (value == QStringLiteral("null") || value == QStringLiteral("unknown")) return cell.is_null();
        if (value == QStringLiteral("not_null")) return !cell.is_null();
        if (value == QStringLiteral("true")) return cell.is_boolean() && cell.get<bool>();
        if (value == QStringLiteral("false")) return cell.is_boolean() && !cell.get<bool>();
        return false;
    }
    if (op == QStringLiteral("in")) {
        // An empty optional is not equal to 0, so a null cell matches no candidate. An empty list
        // matches no row.
        for (const QString &candidate : node.list)
            if (compareCell(cell, candidate) == 0) return true;
        return false;
    }
    if (op == QStringLiteral("like") || op == QStringLiteral("ilike")) {
        if (cell.is_null()) return false;
        return likePattern(node.value, op == QStringLiteral("ilike")).match(cellText(cell)).hasMatch();
    }
    if (op == QStringLiteral("match") || op == QStringLiteral("imatch")) {
        if (cell.is_null()) return false;
        QRegularExpression expression(node.value, op == QStringLiteral("imatch")
                                                      ? QRegularExpression::CaseInsensitiveOption
                                                      : QRegularExpression::NoPatternOption);
        // The expression is searched for anywhere in the text, unlike the anchored like. A pattern
        // that does not compile matches no row instead of failing the query.
        return expression.isValid() && expression.match(cellText(cell)).hasMatch();
    }
    // The six comparison operators read one three-way result. A null cell or an operand of the
    // wrong type has none and fails them all, neq included, as a comparison with NULL does in SQL.
    const auto order = compareCell(cell, node.value);
    if (!order) return false;
    if (op == QStringLiteral("eq")) return *order == 0;
    if (op == QStringLiteral("neq")) return *order != 0;
    if (op == QStringLiteral("gt")) return *order > 0;
    if (op == QStringLiteral("gte")) return *order >= 0;
    if (op == QStringLiteral("lt")) return *order < 0;
    if (op == QStringLiteral("lte")) return *order <= 0;
    return false;
}

// Reduces a JSON path to the column that holds the document, unquoted: data->a->>b gives data.
QString baseColumn(const QString &column) {
    return unquote(column.split(QStringLiteral("->")).first());
}

} // namespace

bool isReservedParameter(const QString &name) {
    return reservedParameters.contains(name);
}

// Quotes and backslashes stay in the parts, because callers strip them later with unquote. The
// text a.eq.1,b.in.(2,3) splits at a comma into two parts.
QStringList splitTopLevel(const QString &text, QChar separator) {
    QStringList parts;
    QString current;
    int depth = 0;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            current.append(c);
            // The escape and its character are taken together, so an escaped quote does not end
            // the quoted run.
            if (c == QLatin1Char('\\') && i + 1 < text.size()) current.append(text[++i]);
            else if (c == QLatin1Char('"')) quoted = false;
            continue;
        }
        if (c == QLatin1Char('"')) {
            // At the start of an element nothing has been collected yet, which counts as standing
            // right after a separator. In 5"x,b the quote follows a digit, so it is literal and
            // the comma still splits.
            const QChar before = current.isEmpty() ? separator : current.back();
            if (before == separator || before == QLatin1Char('.') || before == QLatin1Char('('))
                quoted = true;
        } else if (c == QLatin1Char('(')) ++depth;
        else if (c == QLatin1Char(')')) --depth;
        // The comma in b.in.(2,3) is met at depth 1 and is therefore kept as part of the element.
        if (c == separator && depth == 0) {
            parts.append(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    // The last element has no separator behind it. Empty text therefore gives one empty part, not
    // an empty list.
    parts.append(current);
    return parts;
}

// Splits off one leading not., then the operator, then the operand: not.eq.5 gives a negated eq
// with the value 5. inTree decides whether quotes around the operand are syntax to remove or part
// of the value.
std::optional<FilterNode> parseCondition(const QString &column, const QString &operation, bool inTree,
                                         QString *error) {
    FilterNode node;
    node.column = column;
    QString rest = operation;
    if (rest.startsWith(QStringLiteral("not."))) {
        node.negated = true;
        rest = rest.mid(4);
    }
    // Only the first dot separates, so eq.1.5 keeps 1.5 as its value.
    const qsizetype dot = rest.indexOf(QLatin1Char('.'));
    if (dot < 0) {
        *error = QStringLiteral("\"failed to parse filter (%1)\" (line 1, column %2)").arg(operation).arg(operation.size() + 1);
        return std::nullopt;
    }
    node.op = rest.left(dot);
    const QString value = rest.mid(dot + 1);
    if (!knownOperators.contains(node.op)) {
        *error = QStringLiteral("\"failed to parse filter (%1)\" (line 1, column 1)").arg(operation);
        return std::nullopt;
    }
    if (node.op == QStringLiteral("in")) {
        if (!value.startsWith(QLatin1Char('(')) || !value.endsWith(QLatin1Char(')'))) {
            *error = QStringLiteral("\"failed to parse filter (%1)\" (line 1, column 4)").arg(operation);
            return std::nullopt;
        }
        const QString inner = value.mid(1, value.size() - 2);
        // splitTopLevel returns one empty part for empty text, so in.() has to bypass it to get an
        // empty list and not a single empty operand.
        if (!inner.isEmpty())
            for (const QString &item : splitTopLevel(inner, QLatin1Char(','))) node.list.append(unquote(item));
    } else {
        node.value = inTree ? unquote(value) : value;
    }
    return node;
}

// Expects the text with its outer parentheses. Groups recurse and other elements go to
// parseCondition; an empty element, as in (), is refused because it has no dot.
std::optional<FilterNode> parseLogicTree(const QString &text, FilterNode::Kind kind, bool negated, QString *error) {
    if (!text.startsWith(QLatin1Char('(')) || !text.endsWith(QLatin1Char(')'))) {
        *error = QStringLiteral("\"failed to parse logic tree (%1)\" (line 1, column 1)").arg(text);
        return std::nullopt;
    }
    FilterNode node;
    node.kind = kind;
    node.negated = negated;
    for (const QString &element : splitTopLevel(text.mid(1, text.size() - 2), QLatin1Char(','))) {
        QString item = element.trimmed();
        bool itemNegated = false;
        if (item.startsWith(QStringLiteral("not.and(")) || item.startsWith(QStringLiteral("not.or("))) {
            itemNegated = true;
            // Dropping the four characters of not. leaves and(...) or or(...) for the next test,
            // while itemNegated carries the negation to the child.
            item = item.mid(4);
        }
        if (item.startsWith(QStringLiteral("and(")) || item.startsWith(QStringLiteral("or("))) {
            const bool isAnd = item.startsWith(QStringLiteral("and("));
            // Only the word is cut off, since the recursive call checks the parentheses itself:
            // or(a.eq.1,b.eq.2) passes on (a.eq.1,b.eq.2).
            auto child = parseLogicTree(item.mid(isAnd ? 3 : 2), isAnd ? FilterNode::Kind::all : FilterNode::Kind::any,
                                        itemNegated, error);
            if (!child) return std::nullopt;
            node.children.push_back(std::move(*child));
            continue;
        }
        // A quoted column name may contain dots, so a plain search for the first dot would cut it
        // short. Position 0 would mean an empty name and is refused along with -1.
        const qsizetype dot = firstDot(item);
        if (dot <= 0) {
            *error = QStringLiteral("\"failed to parse logic tree (%1)\" (line 1, column 1)").arg(text);
            return std::nullopt;
        }
        auto child = parseCondition(unquote(item.left(dot)), item.mid(dot + 1), true, error);
        if (!child) return std::nullopt;
        node.children.push_back(std::move(*child));
    }
    return node;
}

// The root is an all group, so a query without filters gives a group without children, which
// matches each row.
std::optional<FilterNode> parseFilters(const QUrlQuery &query, QString *error) {
    FilterNode root;
    root.kind = FilterNode::Kind::all;
    // Repeated names each add a condition, so age=gte.18&age=lt.65 selects a range. Percent
    // escapes are decoded here, before the text reaches the grammar.
    for (const auto &[name, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (name == QStringLiteral("or") || name == QStringLiteral("and") || name == QStringLiteral("not.or") ||
            name == QStringLiteral("not.and")) {
            const bool negated = name.startsWith(QStringLiteral("not."));
            const bool isAnd = name.endsWith(QStringLiteral("and"));
            auto tree = parseLogicTree(value, isAnd ? FilterNode::Kind::all : FilterNode::Kind::any, negated, error);
            if (!tree) return std::nullopt;
            root.children.push_back(std::move(*tree));
            continue;
        }
        // Reserved names such as select and limit are passed over; other names are taken as a
        // column.
        if (isReservedParameter(name)) continue;
        auto condition = parseCondition(name, value, false, error);
        if (!condition) return std::nullopt;
        root.children.push_back(std::move(*condition));
    }
    return root;
}

// Negation applies to the finished result of a group, not to its children. A group without
// children is true for all and false for any.
bool matches(const FilterNode &filter, const Json &row) {
    bool result;
    switch (filter.kind) {
    case FilterNode::Kind::condition:
        result = matchCondition(filter, row);
        break;
    case FilterNode::Kind::all:
        result = std::all_of(filter.children.begin(), filter.children.end(),
                             [&](const FilterNode &child) { return matches(child, row); });
        break;
    case FilterNode::Kind::any:
        result = std::any_of(filter.children.begin(), filter.children.end(),
                             [&](const FilterNode &child) { return matches(child, row); });
        break;
    }
    return filter.negated ? !result : result;
}

// Adds to the set without clearing it, so columns from several sources can be gathered in one set.
// Groups contribute only through their children.
void collectColumns(const FilterNode &filter, QSet<QString> &columns) {
    if (filter.kind == FilterNode::Kind::condition) columns.insert(baseColumn(filter.column));
    for (const FilterNode &child : filter.children) collectColumns(child, columns);
}

// Blank text gives an empty list, which means no ordering, whereas a missing result means the text
// was refused.
std::optional<QList<OrderTerm>> parseOrder(const QString &text, QString *error) {
    QList<OrderTerm> terms;
    if (text.trimmed().isEmpty()) return terms;
    for (const QString &item : splitTopLevel(text, QLatin1Char(','))) {
        // The first piece is the column and the rest are modifiers, as in name.desc.nullslast.
        // When two modifiers contradict each other the later one wins.
        QStringList parts = item.trimmed().split(QLatin1Char('.'));
        OrderTerm term;
        term.column = unquote(parts.takeFirst());
        bool nullsGiven = false;
        for (const QString &modifier : parts) {
            if (modifier == QStringLiteral("asc")) term.ascending = true;
            else if (modifier == QStringLiteral("desc")) term.ascending = false;
            else if (modifier == QStringLiteral("nullsfirst")) term.nullsFirst = nullsGiven = true;
            else if (modifier == QStringLiteral("nullslast")) {
                term.nullsFirst = false;
                nullsGiven = true;
            } else {
                *error = QStringLiteral("\"failed to parse order (%1)\" (line 1, column 1)").arg(item);
                return std::nullopt;
            }
        }
        // Decided after the loop because it depends on the final direction: age.desc gets nulls
        // first, while age.desc.nullslast keeps what it asked for.
        if (!nullsGiven) term.nullsFirst = !term.ascending; // the database's default
        // A stray comma, as in name,, yields an empty item and is refused here.
        if (term.column.isEmpty()) {
            *error = QStringLiteral("\"failed to parse order (%1)\" (line 1, column 1)").arg(item);
            return std::nullopt;
        }
        terms.append(term);
    }
    return terms;
}

void sortRows(std::vector<Json> &rows, const QList<OrderTerm> &order) {
    if (order.isEmpty()) return;
    // A stable sort leaves rows that tie on all terms in the order they came in.
    std::stable_sort(rows.begin(), rows.end(), [&](const Json &a, const Json &b) {
        for (const OrderTerm &term : order) {
            const Json left = cellOf(a, term.column);
            const Json right = cellOf(b, term.column);
            if (left.is_null() || right.is_null()) {
                // Two nulls tie on this term, so the next term decides.
                if (left.is_null() && right.is_null()) continue;
                // The direction plays no part here, because parseOrder already took it into
                // account when it set nullsFirst.
                return left.is_null() ? term.nullsFirst : !term.nullsFirst;
            }
            const int c = compareCells(left, right);
            if (c != 0) return term.ascending ? c < 0 : c > 0;
        }
        // Full ties must report false: the sort needs a strict ordering, and true for equal rows
        // would break it.
        return false;
    });
}

namespace {

// Blank text and a lone * both give an empty list, which project reads as every column. A * among
// other items becomes an item of its own.
std::optional<QList<SelectItem>> parseSelectList(const QString &text, int nesting, QString *error) {
    QList<SelectItem> items;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed == QStringLiteral("*")) return items;
    const auto refuse = [&]() {
        *error = QStringLiteral("\"failed to parse select parameter (%1)\" (line 1, column 1)").arg(text);
        return std::nullopt;
    };
    for (const QString &part : splitTopLevel(trimmed, QLatin1Char(','))) {
        QString item = part.trimmed();
        if (item.isEmpty()) return refuse();
        SelectItem selected;
        const qsizetype open = item.indexOf(QLatin1Char('('));
        // An opening parenthesis makes the item an embed, which needs a name before it and a
        // closing parenthesis at its end. The limit on nesting bounds the recursion.
        if (open >= 0) {
            // An embedded resource: [alias:]name[!hint](columns)
            if (!item.endsWith(QLatin1Char(')')) || open == 0 || nesting > 8) return refuse();
            QString head = item.left(open).trimmed();
            if (head.startsWith(QStringLiteral("..."))) return refuse();
            // The alias is cut off before the hint: author:users!fk(name) gives the alias author,
            // the hint fk and the column users.
            const qsizetype colon = head.indexOf(QLatin1Char(':'));
            if (colon > 0) {
                selected.alias = head.left(colon).trimmed();
                head = head.mid(colon + 1).trimmed();
            }
            const qsizetype bang = head.indexOf(QLatin1Char('!'));
            if (bang >= 0) {
                selected.hint = head.mid(bang + 1).trimmed();
                head = head.left(bang).trimmed();
            }
            selected.column = unquote(head);
            if (selected.column.isEmpty()) return refuse();
            if (selected.alias.isEmpty()) selected.alias = selected.column;
            selected.embedded = true;
            // The length drops the name and both parentheses: users(id,name) has 14 characters
            // with the parenthesis at 5, so 7 characters remain, id,name.
            auto children = parseSelectList(item.mid(open + 1, item.size() - open - 2), nesting + 1, error);
            if (!children) return std::nullopt;
            selected.children.assign(children->begin(), children->end());
            items.append(selected);
            continue;
        }
        const qsizetype colon = item.indexOf(QLatin1Char(':'));
        // A single colon ends an alias while a double one starts a cast, so id::text has no alias
        // and label:id::text has label.
        if (colon > 0 && item.mid(colon, 2) != QStringLiteral("::")) {
            selected.alias = item.left(colon);
            item = item.mid(colon + 1);
        }
        const qsizetype cast = item.indexOf(QStringLiteral("::"));
        // The cast is only cut off; the cell keeps the type it is stored with.
        if (cast > 0) item = item.left(cast);
        const QStringList path = item.split(QStringLiteral("->"));
        selected.column = unquote(path.first());
        if (selected.column.isEmpty()) return refuse();
        for (qsizetype i = 1; i < path.size(); ++i) {
            QString step = path[i];
            if (step.startsWith(QLatin1Char('>'))) {
                step.remove(0, 1);
                // Only a ->> on the last step asks for text; on an earlier step it is treated like
                // ->.
                if (i + 1 == path.size()) selected.jsonText = true;
            }
            selected.jsonPath.append(step);
        }
        // Without an alias a path is named after its last step, so data->a->>b appears in the
        // result as b.
        if (selected.alias.isEmpty())
            selected.alias = selected.jsonPath.isEmpty() ? selected.column : selected.jsonPath.last();
        items.append(selected);
    }
    return items;
}

} // namespace

std::optional<QList<SelectItem>> parseSelect(const QString &text, QString *error) {
    return parseSelectList(text, 0, error);
}

// The first unknown column decides the answer. Only the column at the base of a JSON path is
// checked, not the keys below it.
std::optional<Response> refuseUnknownColumns(const QString &relation, const QList<SelectItem> &select,
                                             const QSet<QString> &columns) {
    for (const SelectItem &item : select) {
        if (item.embedded || item.column == QLatin1String("*") || columns.contains(item.column)) continue;
        qWarning("standin: 42703 column %s.%s does not exist", qPrintable(relation), qPrintable(item.column));
        return Response::postgrestError(400, QStringLiteral("42703"),
                                        QStringLiteral("column %1.%2 does not exist").arg(relation, item.column));
    }
    return std::nullopt;
}

Json project(const Json &row, const QList<SelectItem> &select) {
    if (select.isEmpty()) return row;
    Json out = Json::object();
    for (const SelectItem &item : select) {
        if (item.embedded) continue;
        if (item.column == QStringLiteral("*")) {
            // Items are applied in list order, so a later item with the same name overwrites what
            // * copied.
            for (auto it = row.begin(); it != row.end(); ++it) out[it.key()] = it.value();
            continue;
        }
        // Rebuilds the reference that parseSelectList took apart, so that cellOf can walk it: the
        // column data with the path a, b and jsonText becomes data->a->>b.
        QString reference = item.column;
        for (qsizetype i = 0; i < item.jsonPath.size(); ++i)
            reference += (item.jsonText && i + 1 == item.jsonPath.size() ? QStringLiteral("->>") : QStringLiteral("->")) +
                         item.jsonPath[i];
        out[item.alias.toStdString()] = cellOf(row, reference);
    }
    return out;
}

QSet<QString> preferences(const Request &request) {
    QSet<QString> tokens;
    // Commas and semicolons both separate tokens, and blank ones are dropped: return=minimal,
    // count=exact gives two tokens.
    for (const QByteArray &part : request.header("prefer").split(','))
        for (const QByteArray &token : part.split(';'))
            if (!token.trimmed().isEmpty()) tokens.insert(QString::fromUtf8(token.trimmed()));
    return tokens;
}

// A substring test, so the type is found among others and with parameters behind it.
bool wantsSingleObject(const Request &request) {
    return request.header("accept").contains("application/vnd.pgrst.object");
}

// Held, dropped and unsuccessful responses pass through unchanged, as does a body that is not a
// JSON array.
Response shapeResult(const Request &request, Response response) {
    if (!wantsSingleObject(request) || response.hold || response.drop || response.status < 200 ||
        response.status >= 300)
        return response;
    const auto body = json::parse(response.body);
    if (!body || !body->is_array()) return response;
    // No rows and several rows are refused alike, and the details give the count.
    if (body->size() != 1) {
        Response refused = Response::postgrestError(406, QStringLiteral("PGRST116"),
                                                    QStringLiteral("Cannot coerce the result to a single JSON object"),
                                                    QStringLiteral("The result contains %1 rows").arg(body->size()));
        // Carries the delay over, so a refusal is held back as long as the answer it replaces.
        refused.delayMicros = response.delayMicros;
        return refused;
    }
    // Unwraps the only element: [{"id":1}] becomes {"id":1}. The size test above guarantees that
    // it exists.
    response.body = json::dump((*body)[0]);
    response.headers.insert("content-type", "application/vnd.pgrst.object+json; charset=utf-8");
    return response;
}

} // namespace standin::postgrest
