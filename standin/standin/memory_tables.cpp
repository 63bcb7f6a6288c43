#include "standin/memory_tables.h"

#include "standin/postgrest_query.h"

#include "runtime/ids/uuid.h"

namespace standin {
namespace {

QString tableKey(const QString &schema, const QString &table) {
    return schema + QLatin1Char('.') + table;
}

Response parseError(const QString &message) {
    return Response::postgrestError(400, QStringLiteral("PGRST100"), message);
}

std::optional<Response> unknownColumn(const QSet<QString> &known, const QSet<QString> &used, const QString &table) {
    if (known.isEmpty()) return std::nullopt;
    for (const QString &column : used)
        if (column != QStringLiteral("*") && !known.contains(column))
            return Response::postgrestError(400, QStringLiteral("42703"),
                                            QStringLiteral("column %1.%2 does not exist").arg(table, column));
    return std::nullopt;
}

void learnColumns(QSet<QString> &columns, const Json &row) {
    for (auto it = row.begin(); it != row.end(); ++it) columns.insert(QString::fromStdString(it.key()));
}

bool sameKey(const Json &a, const Json &b, const QStringList &columns) {
    if (columns.isEmpty()) return false;
    for (const QString &column : columns) {
        const Json &left = json::member(a, column.toStdString());
        if (left.is_null() || left != json::member(b, column.toStdString())) return false;
    }
    return true;
}

QString describeKey(const Json &row, const QStringList &columns) {
    QStringList values;
    for (const QString &column : columns) {
        const Json &value = json::member(row, column.toStdString());
        values.append(value.is_string() ? json::string(value) : QString::fromUtf8(json::dump(value)));
    }
    return QStringLiteral("Key (%1)=(%2) already exists.").arg(columns.join(QStringLiteral(", ")),
                                                             values.join(QStringLiteral(", ")));
}

Response written(const Request &request, int representationStatus, const Json &rows) {
    const QSet<QString> prefer = postgrest::preferences(request);
    if (!prefer.contains(QStringLiteral("return=representation"))) {
        Response response = Response::empty(representationStatus == 201 ? 201 : 204);
        response.headers.insert("content-range", "*/*");
        return response;
    }
    QString error;
    const auto select = postgrest::parseSelect(request.queryValue(QStringLiteral("select")), &error);
    if (!select) return parseError(error);
    Json projected = Json::array();
    for (const Json &row : rows) projected.push_back(postgrest::project(row, *select));
    return postgrest::shapeResult(request, Response::json(projected, representationStatus));
}

} // namespace

void MemoryTables::set(const QString &schema, const QString &table, const Json &rows, const QStringList &primaryKey) {
    Table entry;
    entry.primaryKey = primaryKey;
    if (rows.is_array())
        for (const Json &row : rows)
            if (row.is_object()) {
                learnColumns(entry.columns, row);
                entry.rows.push_back(row);
            }
    for (const QString &column : primaryKey) entry.columns.insert(column);
    _tables.insert(tableKey(schema, table), std::move(entry));
}

bool MemoryTables::has(const QString &schema, const QString &table) const {
    return _tables.contains(tableKey(schema, table));
}

Json MemoryTables::rows(const QString &schema, const QString &table) const {
    Json out = Json::array();
    const auto it = _tables.constFind(tableKey(schema, table));
    if (it != _tables.constEnd())
        for (const Json &row : it->rows) out.push_back(row);
    return out;
}

Response MemoryTables::handle(const Request &request, const QString &schema, const QString &table) {
    auto it = _tables.find(tableKey(schema, table));
    if (it == _tables.end())
        return Response::postgrestError(
            404, QStringLiteral("PGRST205"),
            QStringLiteral("Could not find the table '%1.%2' in the schema cache").arg(schema, table));
    if (request.method == "GET" || request.method == "HEAD") return read(request, schema, table, *it);
    if (request.method == "POST") return insert(request, schema, table, *it);
    if (request.method == "PATCH") return update(request, schema, table, *it);
    if (request.method == "DELETE") return remove(request, schema, table, *it);
    return Response::postgrestError(405, QStringLiteral("PGRST117"),
                                    QStringLiteral("Unsupported HTTP method: %1").arg(QString::fromLatin1(request.method)));
}

Response MemoryTables::read(const Request &request, const QString &, const QString &name, const Table &table) const {
    QString error;
    const auto filter = postgrest::parseFilters(request.query, &error);
    if (!filter) return parseError(error);
    const auto order = postgrest::parseOrder(request.queryValue(QStringLiteral("order")), &error);
    if (!order) return parseError(error);
    const auto select = postgrest::parseSelect(request.queryValue(QStringLiteral("select")), &error);
    if (!select) return parseError(error);
    QSet<QString> used;
    postgrest::collectColumns(*filter, used);
    for (const auto &term : *order) used.insert(term.column.split(QStringLiteral("->")).first());
    for (const auto &item : *select) used.insert(item.column);
    if (auto refusal = unknownColumn(table.columns, used, name)) return *refusal;

    std::vector<Json> selected;
    for (const Json &row : table.rows)
        if (postgrest::matches(*filter, row)) selected.push_back(row);
    postgrest::sortRows(selected, *order);
    const qint64 total = qint64(selected.size());

    // limit/offset, narrowed further by a Range header
    qint64 first = 0;
    qint64 last = -1; // inclusive; -1 for open-ended
    bool ok = true;
    if (request.query.hasQueryItem(QStringLiteral("offset"))) {
        first = request.queryValue(QStringLiteral("offset")).toLongLong(&ok);
        if (!ok || first < 0) return parseError(QStringLiteral("\"failed to parse offset\""));
    }
    if (request.query.hasQueryItem(QStringLiteral("limit"))) {
        const qint64 limit = request.queryValue(QStringLiteral("limit")).toLongLong(&ok);
        if (!ok || limit < 0) return parseError(QStringLiteral("\"failed to parse limit\""));
        last = first + limit - 1;
    }
    const QByteArray range = request.header("range").trimmed();
    if (!range.isEmpty()) {
        const QList<QByteArray> bounds = range.mid(range.indexOf('=') + 1).split('-');
        bool okFrom = false;
        const qint64 from = bounds.value(0).trimmed().toLongLong(&okFrom);
        if (okFrom && from >= 0) {
            first = std::max(first, from);
            bool okTo = false;
            const qint64 to = bounds.value(1).trimmed().toLongLong(&okTo);
            if (okTo) last = last < 0 ? to : std::min(last, to);
        }
    }
    const bool exact = postgrest::preferences(request).contains(QStringLiteral("count=exact"));
    if (first > 0 && first >= total && total > 0 && exact)
        return Response::postgrestError(416, QStringLiteral("PGRST103"), QStringLiteral("Requested range not satisfiable"),
                                        QStringLiteral("An offset of %1 was requested, but there are only %2 rows.")
                                            .arg(first)
                                            .arg(total));
    Json rows = Json::array();
    const qint64 end = last < 0 ? total - 1 : std::min(last, total - 1);
    for (qint64 i = first; i <= end; ++i) rows.push_back(postgrest::project(selected[size_t(i)], *select));

    Response response = Response::json(rows, 200);
    const qint64 shown = qint64(rows.size());
    const QString totalText = exact ? QString::number(total) : QStringLiteral("*");
    response.headers.insert("content-range", (shown == 0 ? QStringLiteral("*/%1").arg(totalText)
                                                         : QStringLiteral("%1-%2/%3").arg(first).arg(first + shown - 1).arg(totalText))
                                                 .toUtf8());
    if (exact && shown < total) response.status = 206;
    if (request.method == "HEAD") response.body.clear();
    return postgrest::shapeResult(request, response);
}

Response MemoryTables::insert(const Request &request, const QString &schema, const QString &name, Table &table) {
    const auto body = request.json();
    if (!body || !(body->is_object() || body->is_array()))
        return Response::postgrestError(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
    const Json incoming = body->is_array() ? *body : Json::array({*body});
    const QSet<QString> prefer = postgrest::preferences(request);
    const bool merge = prefer.contains(QStringLiteral("resolution=merge-duplicates"));
    const bool ignore = prefer.contains(QStringLiteral("resolution=ignore-duplicates"));
    QStringList conflictColumns = table.primaryKey;
    const QString onConflict = request.queryValue(QStringLiteral("on_conflict"));
    if (!onConflict.isEmpty()) conflictColumns = onConflict.split(QLatin1Char(','), Qt::SkipEmptyParts);

    // Validate everything first: a failed statement writes nothing.
    std::vector<Json> staged = table.rows;
    QSet<QString> columns = table.columns;
    Json result = Json::array();
    for (Json row : incoming) {
        if (!row.is_object())
            return Response::postgrestError(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
        if (table.primaryKey == QStringList{QStringLiteral("id")} && json::member(row, "id").is_null())
            row["id"] = uuid::v4();
        QSet<QString> used;
        learnColumns(used, row);
        if (auto refusal = unknownColumn(columns, used, name)) {
            Response refused = *refusal;
            refused.body = json::dump(Json{{"code", "PGRST204"},
                                           {"details", nullptr},
                                           {"hint", nullptr},
                                           {"message", QStringLiteral("Could not find a column of '%1' in the schema cache")
                                                           .arg(name)
                                                           .toStdString()}});
            return refused;
        }
        auto existing = std::find_if(staged.begin(), staged.end(),
                                     [&](const Json &other) { return sameKey(other, row, conflictColumns); });
        // A message sent twice with the same client id is the same message.
        if (existing == staged.end() && !json::member(row, "client_message_id").is_null()) {
            const auto duplicate = std::find_if(staged.begin(), staged.end(), [&](const Json &other) {
                return sameKey(other, row, {QStringLiteral("client_message_id")});
            });
            if (duplicate != staged.end()) {
                result.push_back(*duplicate);
                continue;
            }
        }
        if (existing != staged.end()) {
            if (ignore) continue;
            if (!merge)
                return Response::postgrestError(409, QStringLiteral("23505"),
                                                QStringLiteral("duplicate key value violates unique constraint \"%1_pkey\"").arg(name),
                                                describeKey(row, conflictColumns));
            for (auto it = row.begin(); it != row.end(); ++it) (*existing)[it.key()] = it.value();
            result.push_back(*existing);
            continue;
        }
        staged.push_back(row);
        result.push_back(row);
    }
    table.rows = std::move(staged);
    for (const Json &row : result) learnColumns(table.columns, row);
    Q_UNUSED(schema);
    return written(request, 201, result);
}

Response MemoryTables::update(const Request &request, const QString &, const QString &name, Table &table) {
    const auto body = request.json();
    if (!body || !body->is_object())
        return Response::postgrestError(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
    QString error;
    const auto filter = postgrest::parseFilters(request.query, &error);
    if (!filter) return parseError(error);
    QSet<QString> used;
    postgrest::collectColumns(*filter, used);
    learnColumns(used, *body);
    if (auto refusal = unknownColumn(table.columns, used, name)) return *refusal;
    Json result = Json::array();
    for (Json &row : table.rows) {
        if (!postgrest::matches(*filter, row)) continue;
        for (auto it = body->begin(); it != body->end(); ++it) row[it.key()] = it.value();
        result.push_back(row);
    }
    return written(request, 200, result);
}

Response MemoryTables::remove(const Request &request, const QString &, const QString &name, Table &table) {
    QString error;
    const auto filter = postgrest::parseFilters(request.query, &error);
    if (!filter) return parseError(error);
    QSet<QString> used;
    postgrest::collectColumns(*filter, used);
    if (auto refusal = unknownColumn(table.columns, used, name)) return *refusal;
    Json result = Json::array();
    std::vector<Json> kept;
    for (Json &row : table.rows) {
        if (postgrest::matches(*filter, row)) result.push_back(row);
        else kept.push_back(std::move(row));
    }
    table.rows = std::move(kept);
    return written(request, 200, result);
}

} // namespace standin
