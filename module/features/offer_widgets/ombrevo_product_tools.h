#pragma once

#include "offers/ombrevo_offer_tools.h"

class Clock;

namespace supabase {
class SupabaseClient;
}

namespace kavelin::ombrevo {

// The offer product both composers get: the composer sheet, the plan pills and the quick offer,
// on the application's backend client.
class OmbrevoProductTools final : public OmbrevoOfferTools {
public:
    OmbrevoProductTools(supabase::SupabaseClient *client, Clock &clock) : _client(client), _clock(clock) {}

    QWidget *buildComposerSheet(OmbrevoSheetInputs inputs) override;
    Task<std::optional<OmbrevoTrancheMode>> showQuickBurst(QWidget *context, QPointF globalOrigin) override;
    Task<QString> prepareQuickOffer(QString conversationId, OmbrevoTrancheMode plan, OmbrevoConversationCountry country) override;

private:
    // The given client, else the application's.
    supabase::SupabaseClient *client() const;
    supabase::SupabaseClient *_client;
    Clock &_clock;
};

} // namespace kavelin::ombrevo
