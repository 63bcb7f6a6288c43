/*
 * Loads the countries an offer may use: with a conversation id from its commerce context, once
 * that context has passed the "ombrevo" requirement, and otherwise from the general pricing rows,
 * of which the active ones are kept.
 */
#include "offers/ombrevo_repository.h"

#include "pricing_repository/galbern_repository.h"
#include "country_sequence/kavelin_commerce_client.h"

// The country operations of the offer repository: the countries an offer may use.
namespace kavelin::ombrevo {

Task<QList<galbern::GalbernCountry>> OmbrevoRepository::loadGalbernCountries() {
    // Owning itself keeps the repository's members valid across the waits; this needs the object
    // to be held by a shared_ptr already.
    const std::shared_ptr<OmbrevoRepository> keep = shared_from_this();
    QList<galbern::GalbernCountry> countries;
    if (_conversationId) {
        message::KavelinCommerceClient commerce(_client, *_conversationId);
        const message::KavelinCommerceContext context = co_await commerce.load();
        context.require(QStringLiteral("ombrevo"));
        countries = context.countries;
    } else {
        galbern::GalbernRepository galbern(_client);
        const QList<galbern::GalbernCountry> rows = co_await galbern.fetchCountries();
        for (const galbern::GalbernCountry &country : rows)
            if (country.isActive) countries.append(country);
    }
    co_return countries;
}

} // namespace kavelin::ombrevo
