#include "pricing_repository/galbern_repository.h"

#include "runtime/diagnostics/debug_log.h"
#include "supabase/query_builder.h"
#include "supabase/supabase_client.h"

#include <stdexcept>

namespace kavelin::galbern {

QList<GalbernCountry> GalbernRepository::countriesFromReply(const Json &reply) {
    QList<GalbernCountry> countries;
    if (reply.is_object()) {
        countries.append(GalbernCountry::fromMap(reply));
    } else if (reply.is_array()) {
        for (const Json &row : reply) {
            if (!row.is_object()) throw std::runtime_error("Galbern country row is not a map");
            countries.append(GalbernCountry::fromMap(row));
        }
    }
    return countries;
}

Task<QList<GalbernCountry>> GalbernRepository::fetchCountries() {
    supabase::SupabaseClient *client = _client;
    if (!client) throw std::runtime_error("no backend client");
    bool read = false;
    QList<GalbernCountry> countries;
    try {
        supabase::RpcOptions options;
        options.timeoutMicros = kTimeoutMicros;
        const Json reply = co_await client->rpc(QStringLiteral("galbern_get_countries"), Json::object(), options);
        countries = countriesFromReply(reply);
        read = true;
    } catch (...) {
        debuglog::writeLine(QStringLiteral("[Galbern] galbern_get_countries failed, reading the view"));
    }
    if (read) co_return countries;
    supabase::QueryBuilder query = client->from(QStringLiteral("vw_countries_active"));
    query.schema(QStringLiteral("galbern_api"))
        .select(QStringLiteral("id,code_iso2,phone_code,name,label,flag_emoji,currency,payment_text,pay_via_country_iso2,is_active,updated_at"))
        .order(QStringLiteral("id"), false, false)
        .timeout(kTimeoutMicros);
    const supabase::QueryResult result = co_await query.execute();
    co_return countriesFromReply(result.rows);
}

} // namespace kavelin::galbern
