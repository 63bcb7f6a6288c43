#pragma once

#include "offers/ombrevo_conversation_country.h"
#include "offers/ombrevo_insert_action.h"
#include "offers/ombrevo_records.h"
#include "runtime/async/task.h"

#include <QPointF>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace kavelin::ombrevo {

// What the full offer sheet is given by the composer: insertion (behind its guard) and the send,
// both through the composer's bridge.
struct OmbrevoSheetInputs {
    QString conversationId;
    OmbrevoConversationCountry country;
    std::function<void(QString text)> insert;
    std::function<Task<bool>()> insertGuard;
    std::function<Task<bool>(QString text)> send;
    // The composer's notice routes, shared with it while an insertion or send runs.
    std::optional<OmbrevoFeedbackScope> feedback;
    bool sendingAllowed = true;
    bool closeAfterSend = true;
};

// The offer product as the composer reaches it: the full sheet, the quick offer's plan pills and
// the ready text of a quick offer.
class OmbrevoOfferTools {
public:
    virtual ~OmbrevoOfferTools() = default;
    // The sheet's content, shown by the composer in a bottom sheet (it closes its own popup
    // after a send when `closeAfterSend`).
    virtual QWidget *buildComposerSheet(OmbrevoSheetInputs inputs) = 0;
    // The plan pills around `globalOrigin` over `context`'s window; none when dismissed.
    virtual Task<std::optional<OmbrevoTrancheMode>> showQuickBurst(QWidget *context, QPointF globalOrigin) = 0;
    // The offer text of `plan` for the conversation; throws when it cannot be prepared.
    virtual Task<QString> prepareQuickOffer(QString conversationId, OmbrevoTrancheMode plan, OmbrevoConversationCountry country) = 0;
};

} // namespace kavelin::ombrevo
