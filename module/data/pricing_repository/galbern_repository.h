#pragma once

#include "pricing/galbern_country.h"
#include "runtime/async/task.h"
#include "runtime/json/json_document.h"
#include "supabase/query_builder.h"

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

// The view `galbern_api.vw_countries_active` read for `view` (its rows in place); throws
// ServerUnavailableError without a client.
Task<supabase::QueryAnswer> galbernCountryViewRows(supabase::SupabaseClient *client, GalbernCountryView view);

// The one road to the countries: `rpc` (the caller's call of `galbern_get_countries`, its reply
// read into records); when it throws, `rpcFailed` hears why and the view is read instead, by
// `rows`. Only the view's failure (no client included) reaches the caller.
template <typename Record>
Task<QList<Record>> galbernCountryRows(supabase::SupabaseClient *client, std::function<Task<QList<Record>>()> rpc,
                                       std::function<QList<Record>(json::View)> rows, GalbernCountryView view,
                                       std::function<void(std::exception_ptr)> rpcFailed) {
    std::exception_ptr failure;
    try {
        co_return co_await rpc();
    } catch (...) {
        failure = std::current_exception();
    }
    if (rpcFailed) rpcFailed(failure);
    const supabase::QueryAnswer result = co_await galbernCountryViewRows(client, std::move(view));
    co_return rows(result.rows.value);
}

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
    static QList<GalbernCountry> countriesFromReply(json::View reply);

private:
    supabase::SupabaseClient *_client;
};

} // namespace kavelin::galbern
