#pragma once

#include "standin/http_message.h"

#include <QList>
#include <QSet>
#include <QStringList>
#include <optional>
#include <vector>

// The part of PostgREST's URL grammar that the in-memory tables serve: horizontal filters
// (eq, neq, gt, gte, lt, lte, like, ilike, in, is, with not.), or/and trees with quoted
// values, select lists with aliases, order and ranges.
namespace standin::postgrest {

struct FilterNode {
    enum class Kind { condition, all, any };
    Kind kind = Kind::condition;
    bool negated = false;
    QString column;
    QString op;          // eq, neq, gt, …
    QString value;       // the operand, unquoted
    QStringList list;    // the operands of in
    std::vector<FilterNode> children;
};

struct OrderTerm {
    QString column;
    bool ascending = true;
    bool nullsFirst = false;
};

struct SelectItem {
    QString alias;
    QString column;       // "*" for every column; the related table's name for an embed
    QStringList jsonPath; // col->a->>b
    bool jsonText = false;
    bool embedded = false;            // name(columns): a related table
    QString hint;                     // name!hint(columns)
    std::vector<SelectItem> children; // the embed's own select list; empty means every column
};

// Names of the query items that are not column filters.
bool isReservedParameter(const QString &name);

// Every column filter and logic tree of the query, joined by AND. Fails with a message.
std::optional<FilterNode> parseFilters(const QUrlQuery &query, QString *error);
// A logic tree such as "(a.eq.1,b.in.(2,3))" under `or`/`and`.
std::optional<FilterNode> parseLogicTree(const QString &text, FilterNode::Kind kind, bool negated, QString *error);
// "op.value" or "not.op.value" of `column`.
std::optional<FilterNode> parseCondition(const QString &column, const QString &operation, bool inTree, QString *error);
bool matches(const FilterNode &filter, const Json &row);
void collectColumns(const FilterNode &filter, QSet<QString> &columns);

std::optional<QList<OrderTerm>> parseOrder(const QString &text, QString *error);
void sortRows(std::vector<Json> &rows, const QList<OrderTerm> &order);

std::optional<QList<SelectItem>> parseSelect(const QString &text, QString *error);
// The plain columns of the select list (embeds are left to the caller).
Json project(const Json &row, const QList<SelectItem> &select);
// A view's refusal of a select list naming a plain column it does not have, as the database
// refuses it (400, "42703"); none when every column is the view's.
std::optional<Response> refuseUnknownColumns(const QString &relation, const QList<SelectItem> &select,
                                             const QSet<QString> &columns);

// Splits on `separator` outside quotes and parentheses. A double quote opens a quoted value only
// at the start of an element or a value (after '.', '(' or the separator); elsewhere it is literal.
QStringList splitTopLevel(const QString &text, QChar separator);

// The `Prefer` header as a set of "name=value" tokens.
QSet<QString> preferences(const Request &request);
bool wantsSingleObject(const Request &request);
// Applies the single-object Accept header to a JSON array answer (406 PGRST116 unless one row).
Response shapeResult(const Request &request, Response response);

} // namespace standin::postgrest
