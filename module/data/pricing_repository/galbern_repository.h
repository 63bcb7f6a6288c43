#pragma once

#include "pricing/galbern_country.h"
#include "runtime/async/task.h"

#include <QList>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::galbern {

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
