#pragma once

#include "chat_models/inbox_conversation_local.h"
#include "chat_rules/support_visible_identity_snapshot.h"

#include <optional>

namespace kavelin::message {

// Before a conversation row is written to the window cache: which visible identity the cached
// record keeps, so the list never steps back from a good name or number to a worse one, with the
// country fields cleaned and the business's own number never stored as the customer's phone.
// Which identity is better is `hasImprovedVisibleIdentity`'s judgement.
struct TeamInboxCacheIdentityRules {
    // The incoming row as the cache writes it, given the row the cache holds (none when it holds
    // none). The incoming row's delivery receipt stays attached.
    static InboxConversationLocal preserveVisibleIdentity(const std::optional<InboxConversationLocal> &cached,
                                                          const InboxConversationLocal &incoming);
    // Whether the incoming row's identity is better than the cached one's (the incoming country
    // fields cleaned first).
    static bool hasImprovedIdentity(const InboxConversationLocal &incoming, const InboxConversationLocal &cached);

    // The identity inputs of a row for the cache: its five names, its phones unless they are the
    // business sender's number, its country fields and flags.
    static SupportVisibleIdentitySnapshot snapshotOf(const InboxConversationLocalFields &row);
    // The country name (never a two-letter code) and the ISO code the cache writes.
    static void normalizeCountryFields(InboxConversationLocalFields &row);
};

} // namespace kavelin::message
