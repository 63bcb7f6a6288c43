/*
 * Connects the general offer interface to the concrete composer sheet, plan picker and quick
 * offer. Each call builds what it needs from the same backend client and clock, and no offer state
 * is kept between calls.
 */
#include "offer_widgets/ombrevo_product_tools.h"

#include "offers/ombrevo_quick_offer.h"
#include "offers/ombrevo_repository.h"
#include "offer_widgets/ombrevo_composer_sheet.h"
#include "offer_widgets/ombrevo_quick_burst.h"
#include "supabase/supabase_client.h"
#include "ui/foreground_state.h"

namespace kavelin::ombrevo {

// Resolved on each call, so the shared client is not fetched until it is needed.
supabase::SupabaseClient *OmbrevoProductTools::client() const { return _client ? _client : supabase::SupabaseClient::shared(); }

QWidget *OmbrevoProductTools::buildComposerSheet(OmbrevoSheetInputs inputs) {
    OmbrevoComposerSheet::Config config;
    const QString conversation = inputs.conversationId.trimmed();
    // An id that is blank after trimming leaves the option unset instead of passing an empty
    // string.
    if (!conversation.isEmpty()) config.conversationId = conversation;
    config.conversationCountry = inputs.country;
    config.onInsertText = inputs.insert;
    if (inputs.insertGuard) config.insertGuard = OmbrevoInsertGuard{inputs.insertGuard, [] { return true; }};
    config.onSendText = inputs.send;
    config.feedback = inputs.feedback;
    config.allowSend = inputs.sendingAllowed;
    config.client = client();
    // The sheet receives a pointer to the clock, which must therefore outlive it.
    config.clock = &_clock;
    config.foreground = &ui::ForegroundState::shared();
    // Created without a parent, so the caller has to take it over.
    return new OmbrevoComposerSheet(std::move(config));
}

Task<std::optional<OmbrevoTrancheMode>> OmbrevoProductTools::showQuickBurst(QWidget *context, QPointF globalOrigin) {
    return showOmbrevoQuickBurst(context, globalOrigin);
}

Task<QString> OmbrevoProductTools::prepareQuickOffer(QString conversationId, OmbrevoTrancheMode plan, OmbrevoConversationCountry country) {
    auto repository = std::make_shared<OmbrevoRepository>(client(), _clock, conversationId);
    auto quick = std::make_shared<OmbrevoQuickOffer>(repository, [] { return true; }, _clock);
    // The quick offer lives as long as its own preparation.
    Task<QString> preparing = quick->prepare(conversationId, plan, country);
    // The repository and the quick offer are locals of this coroutine, so they stay alive across
    // the wait and are released once the text is returned.
    QString text = co_await std::move(preparing);
    co_return text;
}

} // namespace kavelin::ombrevo
