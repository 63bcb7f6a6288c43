#include "pricing_repository/galbern_repository.h"

#include "app_services/safe_supabase_failure.h"
#include "runtime/diagnostics/debug_log.h"
#include "supabase/query_builder.h"
#include "supabase/supabase_client.h"

#include <stdexcept>

namespace kavelin::galbern {

Task<QList<Json>> galbernCountryRows(supabase::SupabaseClient *client, std::function<Task<Json>()> rpc,
                                     std::function<QList<Json>(const Json &)> rows, GalbernCountryView view,
                                     std::function<void(std::exception_ptr)> rpcFailed) {
    std::exception_ptr failure;
    try {
        co_return rows(co_await rpc());
    } catch (...) {
        failure = std::current_exception();
    }
    if (rpcFailed) rpcFailed(failure);
    if (!client) throw services::ServerUnavailableError();
    supabase::QueryBuilder query = client->from(QStringLiteral("vw_countries_active"));
    query.schema(QStringLiteral("galbern_api")).select(view.columns).order(view.orderColumn, view.ascending, view.nullsFirst).timeout(view.timeoutMicros);
    const supabase::QueryResult result = co_await query.execute();
    co_return rows(result.rows);
}

namespace {

// A list of maps, or one map; an element that is no map fails the source.
QList<Json> galbernReplyRows(const Json &reply) {
    QList<Json> rows;
    if (reply.is_object()) {
        rows.append(reply);
    } else if (reply.is_array()) {
        for (const Json &row : reply) {
            if (!row.is_object()) throw std::runtime_error("Galbern country row is not a map");
            rows.append(row);
        }
    }
    return rows;
}

} // namespace

QList<GalbernCountry> GalbernRepository::countriesFromReply(const Json &reply) {
    QList<GalbernCountry> countries;
    for (const Json &row : galbernReplyRows(reply)) countries.append(GalbernCountry::fromMap(row));
    return countries;
}

Task<QList<GalbernCountry>> GalbernRepository::fetchCountries() {
    supabase::SupabaseClient *client = _client;
    if (!client) throw std::runtime_error("no backend client");
    auto rpc = [client]() -> Task<Json> {
        supabase::RpcOptions options;
        options.timeoutMicros = kTimeoutMicros;
        co_return co_await client->rpc(QStringLiteral("galbern_get_countries"), Json::object(), options);
    };
    const GalbernCountryView view{
        QStringLiteral("id,code_iso2,phone_code,name,label,flag_emoji,currency,payment_text,pay_via_country_iso2,is_active,updated_at"),
        QStringLiteral("id"), false, false, kTimeoutMicros};
    const QList<Json> rows = co_await galbernCountryRows(client, rpc, galbernReplyRows, view, [](std::exception_ptr) {
        debuglog::writeLine(QStringLiteral("[Galbern] galbern_get_countries failed, reading the view"));
    });
    QList<GalbernCountry> countries;
    for (const Json &row : rows) countries.append(GalbernCountry::fromMap(row));
    co_return countries;
}

} // namespace kavelin::galbern
