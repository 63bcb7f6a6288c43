#pragma once

#include "pricing/galbern_country.h"
#include "country_sequence/country_automation_records.h"
#include "country_sequence/kavelin_commerce_client.h"
#include "runtime/async/task.h"

#include <QList>
#include <memory>
#include <optional>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::message {

struct CountryAutomationSuggestions {
    QList<galbern::GalbernCountry> countries;
    std::optional<QString> detectedIso2;
};

// The country tools of one conversation: the countries offered, a country's sequence plan and its
// payment block. Callers keep one per conversation and make a new one when the conversation or
// the signed-in user changed.
class CountryAutomationService final {
public:
    // The default bucket of sequence assets that name none.
    static constexpr const char *kDefaultBucket = "Formation QVTR";

    // After one successful load, which proves access and pins the workspace. A blank id raises
    // "Une conversation avec workspace est nécessaire.". `client` nullptr: the process's client.
    static Task<std::shared_ptr<CountryAutomationService>> create(QString conversationId,
                                                                  supabase::SupabaseClient *client = nullptr);

    // The robot's status of one conversation (`country_yes_conversation_status_v1`); none for an
    // answer that is no object. Throws the backend's failures.
    static Task<std::optional<CountryYesConversationStatus>> readConversationStatus(supabase::SupabaseClient *client, QString conversationId,
                                                                     qint64 timeoutMicros);

    bool actorIsCurrent() const { return _commerce->actorIsCurrent(); }
    const QString &conversationId() const { return _commerce->conversationId(); }
    KavelinCommerceClient &commerce() { return *_commerce; }

    Task<CountryAutomationSuggestions> loadCountries();
    Task<CountryAutomationPlan> buildPlan(galbern::GalbernCountry country);
    Task<CountryPaymentBlockResult> buildPaymentBlock(galbern::GalbernCountry country);

    explicit CountryAutomationService(std::unique_ptr<KavelinCommerceClient> commerce, supabase::SupabaseClient *client)
        : _commerce(std::move(commerce)), _client(client) {}

private:
    std::unique_ptr<KavelinCommerceClient> _commerce;
    supabase::SupabaseClient *_client;
};

} // namespace kavelin::message
