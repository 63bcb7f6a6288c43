/*
 * Reads the country list from a remote procedure and, when that call or the reading of its reply
 * throws, from a database view. Both replies pass through the same conversion, so the two sources
 * give the same records and reject the same malformed rows.
 */
#include "pricing_repository/galbern_repository.h"

#include "app_services/safe_supabase_failure.h"
#include "runtime/diagnostics/debug_log.h"
#include "supabase/query_builder.h"
#include "supabase/supabase_client.h"

#include <stdexcept>

namespace kavelin::galbern {

Task<supabase::QueryAnswer> galbernCountryViewRows(supabase::SupabaseClient *client, GalbernCountryView view) {
    if (!client) throw services::ServerUnavailableError();
    supabase::QueryBuilder query = client->from(QStringLiteral("vw_countries_active"));
    query.schema(QStringLiteral("galbern_api")).select(view.columns).order(view.orderColumn, view.ascending, view.nullsFirst).timeout(view.timeoutMicros);
    co_return co_await query.executeAnswer();
}

QList<GalbernCountry> GalbernRepository::countriesFromReply(json::View reply) {
    // A list of maps, or one map; an element that is no map fails the source.
    QList<GalbernCountry> countries;
    // A reply that is neither map nor list, such as null, gives an empty list and no error. From
    // the procedure that counts as success, so the view is not read.
    if (reply.isObject()) {
        countries.append(GalbernCountry::fromMap(reply));
    } else if (reply.isArray()) {
        countries.reserve(qsizetype(reply.size()));
        for (const json::View row : reply.items()) {
            // One bad row discards the rows already converted. Thrown for the procedure's reply it
            // leads to the view; thrown for the view's it reaches the caller.
            if (!row.isObject()) throw std::runtime_error("Galbern country row is not a map");
            countries.append(GalbernCountry::fromMap(row));
        }
    }
    return countries;
}

Task<QList<GalbernCountry>> GalbernRepository::fetchCountries() {
    supabase::SupabaseClient *client = _client;
    // Checked before either source is tried, so a missing client does not count as a failed
    // procedure call.
    if (!client) throw std::runtime_error("no backend client");
    auto rpc = [client]() -> Task<QList<GalbernCountry>> {
        supabase::RpcOptions options;
        options.timeoutMicros = kTimeoutMicros;
        const supabase::Answer reply = co_await client->rpcAnswer(QStringLiteral("galbern_get_countries"), Json::object(), options);
        co_return countriesFromReply(reply.value);
    };
    // Descending by id, nulls last. The view has its own 12 s limit after the procedure's 12 s, so
    // a fetch can take about 24 s.
    const GalbernCountryView view{
        QStringLiteral("id,code_iso2,phone_code,name,label,flag_emoji,currency,payment_text,pay_via_country_iso2,is_active,updated_at"),
        QStringLiteral("id"), false, false, kTimeoutMicros};
    co_return co_await galbernCountryRows<GalbernCountry>(client, rpc, countriesFromReply, view, [](std::exception_ptr) {
        debuglog::writeLine(QStringLiteral("[Galbern] galbern_get_countries failed, reading the view"));
    });
}

} // namespace kavelin::galbern
