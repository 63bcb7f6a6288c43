/*
 * Wraps a support inbox conversation's local row in a summary, with the mapping called for the
 * fixed context "teamSupport".
 */
#include "local_rows/support_conversation_summary.h"

#include "chat_rules/support_inbox_conversation_local_mapping.h"

namespace kavelin::message {

SupportConversationSummary SupportConversationSummary::fromSupportConversation(const SupportInboxConversation &row) {
    return SupportConversationSummary{
        SupportInboxConversationLocalMapping::toInboxConversationLocal(row, QStringLiteral("teamSupport"))};
}

} // namespace kavelin::message
