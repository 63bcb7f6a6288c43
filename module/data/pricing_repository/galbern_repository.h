#pragma once

#include "pricing/galbern_country.h"
#include "runtime/async/task.h"

#include <QList>

#include <exception>
#include <functional>
#include <optional>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::galbern {

// What a reader of the countries asks of the view `galbern_api.vw_countries_active`.
struct GalbernCountryView {
    QString columns;
    QString orderColumn;
    bool ascending = true;
    std::optional<bool> nullsFirst;
    qint64 timeoutMicros = 0;
};

// The one road to the countries' rows: `rpc` (the caller's call of `galbern_get_countries`), its reply
// read by `rows`; when either throws, `rpcFailed` hears why and the view is read instead, by `rows`
// too. Only the view's failure (no client included) reaches the caller.
Task<QList<Json>> galbernCountryRows(supabase::SupabaseClient *client, std::function<Task<Json>()> rpc,
                                     std::function<QList<Json>(const Json &)> rows, GalbernCountryView view,
                                     std::function<void(std::exception_ptr)> rpcFailed);

// The pricing product's countries over the backend client.
class GalbernRepository final {
public:
    static constexpr qint64 kTimeoutMicros = 12'000'000;

    explicit GalbernRepository(supabase::SupabaseClient *client) : _client(client) {}

    // Every row, active or not, in the backend's order: `galbern_get_countries`, else (on any
    // failure of it or of its shape) the view `galbern_api.vw_countries_active`, highest id
    // first; only the view's failure reaches the caller.
    Task<QList<GalbernCountry>> fetchCountries();

    // A reply as country rows: a list of maps, or one map; throws on an element that is no map.
    static QList<GalbernCountry> countriesFromReply(const Json &reply);

private:
    supabase::SupabaseClient *_client;
};

} // namespace kavelin::galbern
