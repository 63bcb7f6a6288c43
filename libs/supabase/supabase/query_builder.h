#pragma once

#include "runtime/async/abort_signal.h"
#include "runtime/async/task.h"
#include "runtime/json/json.h"
#include "supabase/http_transport.h"
#include "supabase/postgrest_filter.h"
#include "supabase/postgrest_response.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace supabase {

struct ServiceContext;

// A query's answer, its rows read in place into a document.
struct QueryAnswer {
    Answer rows;                 // its value an array; one row or null with single()/maybeSingle()
    std::optional<qint64> count; // with countExact()
    int status = 0;
};

// A read or write of one table or view. Each call returns the builder, so a query reads as a
// chain; executeAnswer() sends it. Values never change the query's structure (see Filter).
class QueryBuilder final {
public:
    QueryBuilder(std::shared_ptr<const ServiceContext> context, QString table);

    QueryBuilder &schema(const QString &name);
    QueryBuilder &select(const QString &columns = QStringLiteral("*"));

    QueryBuilder &eq(const QString &column, const Json &value);
    QueryBuilder &neq(const QString &column, const Json &value);
    QueryBuilder &gt(const QString &column, const Json &value);
    QueryBuilder &gte(const QString &column, const Json &value);
    QueryBuilder &lt(const QString &column, const Json &value);
    QueryBuilder &lte(const QString &column, const Json &value);
    QueryBuilder &in(const QString &column, const QList<Json> &values);
    QueryBuilder &is(const QString &column, IsValue value);
    QueryBuilder &ilike(const QString &column, const LikePattern &pattern);
    QueryBuilder &orFilter(QList<Filter> parts);
    QueryBuilder &filter(const Filter &filter);

    QueryBuilder &order(const QString &column, bool ascending = true, std::optional<bool> nullsFirst = std::nullopt);
    QueryBuilder &limit(qint64 count);
    QueryBuilder &range(qint64 from, qint64 to); // inclusive, as rows from..to
    QueryBuilder &countExact();
    // One row (or none, for maybeSingle) expected. On a write the request asks for one object
    // ("Accept: application/vnd.pgrst.object+json"), so the server refuses one that matches
    // another number of rows with a 406 and changes nothing; maybeSingle reads that refusal
    // for zero rows as null.
    QueryBuilder &single();
    QueryBuilder &maybeSingle();

    QueryBuilder &insert(const Json &rows);
    QueryBuilder &update(const Json &values);
    QueryBuilder &upsert(const Json &rows, const QString &onConflict = {}, bool ignoreDuplicates = false);

    QueryBuilder &timeout(qint64 micros);
    QueryBuilder &abortSignal(AbortSignal *signal);

    // The request executeAnswer() sends (without the bearer, which is read when sending).
    HttpRequest request() const;
    // Sends it: a row wider than any table's refuses the answer (invalidAnswer) before it is
    // read; the rows shaped as rowsOf shapes them.
    Task<QueryAnswer> executeAnswer() const;

private:
    enum class Write { none, insert, update, upsert };

    std::shared_ptr<const ServiceContext> _context;
    QString _table;
    QString _schema;
    std::optional<QString> _select;
    QList<std::pair<QString, QString>> _filters;
    QStringList _order;
    std::optional<qint64> _limit;
    std::optional<qint64> _offset;
    bool _countExact = false;
    RowsMode _rows = RowsMode::all;
    Write _write = Write::none;
    Json _body;
    QString _onConflict;
    bool _ignoreDuplicates = false;
    qint64 _timeoutMicros = 0;
    AbortSignal *_abort = nullptr;
};

} // namespace supabase
