/*
 * Builds one REST query from chained calls, turns it into an HTTP request and shapes the answer.
 * The chained calls only store state: filters and order items add up, while for the rest a later
 * call replaces an earlier one. request() derives method, URL, headers and body from that state
 * without changing it. executeAnswer() passes the finished request to runAnswer(), which sends it,
 * recognises a singular write that matched no row, reads the count and decodes the rows.
 */
#include "supabase/query_builder.h"

#include "supabase/service_context.h"

#include <QStringList>
#include <stdexcept>

namespace supabase {

namespace {

// Column lists may carry spaces for readability; they are dropped outside quotes, as the
// official clients do.
QString compactColumns(const QString &columns) {
    // A doubled quote inside a quoted name flips the flag twice and so leaves it as it was. For
    // example, id, "first name" becomes id,"first name".
    QString out;
    bool quoted = false;
    for (QChar c : columns) {
        if (c == u'"') quoted = !quoted;
        if (!quoted && c.isSpace()) continue;
        out += c;
    }
    return out;
}

constexpr const char *kSingleObjectMediaType = "application/vnd.pgrst.object+json";

// The refusal of a singular request that matched no row ("The result contains 0 rows").
bool matchedNoRow(const HttpResponse &response) {
    // The body is parsed only for a 406. The space before the 0 matters: "contains 10 rows" must
    // not pass for zero rows.
    if (response.status != 406) return false;
    const PostgrestException error = postgrestError(response);
    return error.code == QLatin1String("PGRST116") && error.details.contains(QLatin1String(" 0 rows"));
}

// A free coroutine with parameters taken by value: they live in its frame, so it can go on after
// the builder is gone.
Task<QueryAnswer> runAnswer(std::shared_ptr<const ServiceContext> context, HttpRequest request, RowsMode rows,
                            bool singularWrite) {
    HttpResponse response = co_await sendAuthorized(context, request);
    QueryAnswer result;
    result.status = response.status;
    // A refusal under single() is not caught here; it goes on to the decoder, which throws on the
    // 406.
    if (singularWrite && rows == RowsMode::maybeSingle && matchedNoRow(response)) {
        // A document holding null gives the caller the same value as a maybeSingle read without
        // rows. The count stays unset on this path.
        result.rows = Answer(json::readDocumentOrThrow(QByteArrayLiteral("null")));
        co_return result;
    }
    // The header has to be read before the next statement moves the response away.
    result.count = contentRangeTotal(response.header("content-range"));
    result.rows = co_await decodeTableAnswerAsync(std::move(response), rows);
    co_return result;
}

} // namespace

QueryBuilder::QueryBuilder(std::shared_ptr<const ServiceContext> context, QString table)
    : _context(std::move(context)), _table(std::move(table)) {}

QueryBuilder &QueryBuilder::schema(const QString &name) {
    _schema = name;
    return *this;
}

QueryBuilder &QueryBuilder::select(const QString &columns) {
    // On a write, a stored column list also asks the server to return the written rows; see the
    // Prefer header in request().
    _select = compactColumns(columns);
    return *this;
}

QueryBuilder &QueryBuilder::filter(const Filter &filter) {
    // Each call adds an item, so two filters on one column, such as gte and lt, both reach the
    // query in call order.
    _filters.append(filter.queryItem());
    return *this;
}

QueryBuilder &QueryBuilder::eq(const QString &column, const Json &value) { return filter(Filter::eq(column, value)); }
QueryBuilder &QueryBuilder::neq(const QString &column, const Json &value) { return filter(Filter::neq(column, value)); }
QueryBuilder &QueryBuilder::gt(const QString &column, const Json &value) { return filter(Filter::gt(column, value)); }
QueryBuilder &QueryBuilder::gte(const QString &column, const Json &value) { return filter(Filter::gte(column, value)); }
QueryBuilder &QueryBuilder::lt(const QString &column, const Json &value) { return filter(Filter::lt(column, value)); }
QueryBuilder &QueryBuilder::lte(const QString &column, const Json &value) { return filter(Filter::lte(column, value)); }
QueryBuilder &QueryBuilder::in(const QString &column, const QList<Json> &values) {
    return filter(Filter::in(column, values));
}
QueryBuilder &QueryBuilder::is(const QString &column, IsValue value) { return filter(Filter::is(column, value)); }
QueryBuilder &QueryBuilder::ilike(const QString &column, const LikePattern &pattern) {
    return filter(Filter::ilike(column, pattern));
}
QueryBuilder &QueryBuilder::orFilter(QList<Filter> parts) { return filter(Filter::anyOf(std::move(parts))); }

QueryBuilder &QueryBuilder::order(const QString &column, bool ascending, std::optional<bool> nullsFirst) {
    // A descending order on "age" with nullsFirst true gives "age.desc.nullsfirst". Without
    // nullsFirst no suffix is added and the server's default placement holds.
    QString item = checkedColumn(column) + (ascending ? QStringLiteral(".asc") : QStringLiteral(".desc"));
    if (nullsFirst) item += *nullsFirst ? QStringLiteral(".nullsfirst") : QStringLiteral(".nullslast");
    _order.append(item);
    return *this;
}

QueryBuilder &QueryBuilder::limit(qint64 count) {
    // Zero is accepted and is sent as limit=0.
    if (count < 0) throw std::invalid_argument("negative limit");
    _limit = count;
    return *this;
}

QueryBuilder &QueryBuilder::range(qint64 from, qint64 to) {
    if (from < 0 || to < from) throw std::invalid_argument("invalid range");
    _offset = from;
    // Both ends count: range(10, 19) gives offset 10 and limit 10. A later limit() replaces this
    // limit but keeps the offset.
    _limit = to - from + 1;
    return *this;
}

QueryBuilder &QueryBuilder::countExact() {
    _countExact = true;
    return *this;
}

QueryBuilder &QueryBuilder::single() {
    _rows = RowsMode::single;
    return *this;
}

QueryBuilder &QueryBuilder::maybeSingle() {
    _rows = RowsMode::maybeSingle;
    return *this;
}

QueryBuilder &QueryBuilder::insert(const Json &rows) {
    // The three write calls share _write and _body, so the last one decides both the method and
    // what is sent.
    _write = Write::insert;
    _body = rows;
    return *this;
}

QueryBuilder &QueryBuilder::update(const Json &values) {
    _write = Write::update;
    _body = values;
    return *this;
}

QueryBuilder &QueryBuilder::upsert(const Json &rows, const QString &onConflict, bool ignoreDuplicates) {
    _write = Write::upsert;
    _body = rows;
    _onConflict = onConflict;
    _ignoreDuplicates = ignoreDuplicates;
    return *this;
}

QueryBuilder &QueryBuilder::timeout(qint64 micros) {
    _timeoutMicros = micros;
    return *this;
}

QueryBuilder &QueryBuilder::abortSignal(AbortSignal *signal) {
    // Only the pointer is kept, and request() hands it on; the builder does not own the signal.
    _abort = signal;
    return *this;
}

HttpRequest QueryBuilder::request() const {
    HttpRequest request;
    QList<std::pair<QString, QString>> query;
    const bool reading = _write == Write::none;
    // Only a read falls back to "*". A write without select() gets no select item, and asks for a
    // minimal answer further down.
    if (_select) query.append({QStringLiteral("select"), *_select});
    else if (reading) query.append({QStringLiteral("select"), QStringLiteral("*")});
    if (_write == Write::upsert && !_onConflict.isEmpty()) {
        // Names are trimmed one by one and empty parts skipped, so "a, b," becomes "a,b".
        QStringList columns;
        for (const auto &column : _onConflict.split(QLatin1Char(','), Qt::SkipEmptyParts))
            columns.append(checkedColumn(column.trimmed()));
        query.append({QStringLiteral("on_conflict"), columns.join(QLatin1Char(','))});
    }
    query.append(_filters);
    if (!_order.isEmpty()) query.append({QStringLiteral("order"), _order.join(QLatin1Char(','))});
    if (_limit) query.append({QStringLiteral("limit"), QString::number(*_limit)});
    if (_offset) query.append({QStringLiteral("offset"), QString::number(*_offset)});

    QUrl url = _context->endpoint(QStringLiteral("/rest/v1/") + encodePathSegment(_table));
    // The query is already percent-encoded; StrictMode keeps QUrl from applying the corrections of
    // its tolerant parsing.
    url.setQuery(encodeQuery(query), QUrl::StrictMode);
    request.url = url;

    // Preferences are gathered first and sent as one header. An upsert with select() and
    // countExact() gives "resolution=merge-duplicates,return=representation,count=exact".
    QStringList prefer;
    switch (_write) {
    case Write::none: request.method = "GET"; break;
    case Write::insert: request.method = "POST"; break;
    case Write::update: request.method = "PATCH"; break;
    case Write::upsert:
        request.method = "POST";
        prefer.append(_ignoreDuplicates ? QStringLiteral("resolution=ignore-duplicates")
                                        : QStringLiteral("resolution=merge-duplicates"));
        break;
    }
    if (!reading) {
        prefer.append(_select ? QStringLiteral("return=representation") : QStringLiteral("return=minimal"));
        request.body = json::dump(_body);
        request.setHeader("Content-Type", "application/json");
    }
    if (_countExact) prefer.append(QStringLiteral("count=exact"));
    if (!prefer.isEmpty()) request.setHeader("Prefer", prefer.join(QLatin1Char(',')).toUtf8());
    // A singular write asks the server for one object, so that a write matching another number
    // of rows is refused (406) before it commits rather than counted after.
    const bool singularWrite = !reading && _rows != RowsMode::all;
    // A read with single() or maybeSingle() still asks for plain JSON; its one row is picked from
    // the array when the answer is decoded.
    request.setHeader("Accept", singularWrite ? kSingleObjectMediaType : "application/json");
    // PostgREST takes the schema from Accept-Profile on reads and from Content-Profile on writes.
    // An empty schema sends neither, which leaves the choice to the server.
    if (!_schema.isEmpty()) request.setHeader(reading ? "Accept-Profile" : "Content-Profile", _schema.toUtf8());
    request.timeoutMicros = _timeoutMicros;
    request.abort = _abort;
    request.operation = QStringLiteral("rest:") + _table;
    return request;
}

// Not a coroutine itself: request() runs during this call, so what it throws reaches the caller
// here and not at the await. An update with single() but no select() passes RowsMode::all for the
// empty body, yet still counts as a singular write.
Task<QueryAnswer> QueryBuilder::executeAnswer() const {
    // The builder is often a temporary: everything the request needs is copied before sending.
    const bool writing = _write != Write::none;
    // Without a representation a write answers no rows; the server still refused a singular
    // one that matched another number of rows.
    return runAnswer(_context, request(), writing && !_select ? RowsMode::all : _rows, writing && _rows != RowsMode::all);
}

} // namespace supabase
