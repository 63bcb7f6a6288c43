#pragma once

#include "offers/ombrevo_conversation_country.h"
#include "offers/ombrevo_records.h"
#include "runtime/async/task.h"

#include <functional>
#include <memory>

class Clock;

namespace kavelin::ombrevo {

class OmbrevoRepository;

// A ready offer text for one plan, computed without the sheet: the default formation, no
// discount, fourteen days between tranches within the plan's bounds, the pricing product on for
// the conversation's country (no fallback to Cameroon), payment methods included.
class OmbrevoQuickOffer final {
public:
    OmbrevoQuickOffer(std::shared_ptr<OmbrevoRepository> repository, std::function<bool()> isCurrent, Clock &clock)
        : _repository(std::move(repository)), _isCurrent(std::move(isCurrent)), _clock(clock) {}

    // The offer's copy text, untrimmed. Fails with "Conversation changed" (state), "Pays ou
    // formation indisponible", "Délai indisponible" or "Offre indisponible" (format), or with
    // the repository's failure.
    Task<QString> prepare(QString conversationId, OmbrevoTrancheMode trancheMode, OmbrevoConversationCountry conversationCountry);

private:
    std::shared_ptr<OmbrevoRepository> _repository;
    std::function<bool()> _isCurrent;
    Clock &_clock;
};

} // namespace kavelin::ombrevo
