/*
 * Compares cached times with a cutoff. The conversation test and the page pruning both rest on the
 * one timestamp test, so a time equal to the cutoff is kept, and so is an absent one.
 */
#include "workspace_inbox/kavelin_workspace_cache_age.h"

namespace kavelin::workspace_inbox {

bool kavelinCacheTimestampIsOlder(const std::optional<Instant> &time, const Instant &cutoff) {
    return time && *time < cutoff;
}

bool kavelinCachedConversationIsOlder(const KavelinWorkspaceConversation &conversation, const Instant &cutoff) {
    return kavelinCacheTimestampIsOlder(conversation->lastMessageAt ? conversation->lastMessageAt : conversation->firstMessageAt,
                                        cutoff);
}

std::shared_ptr<const KavelinWorkspaceMessagePage>
pruneKavelinCachedMessagePage(const std::shared_ptr<const KavelinWorkspaceMessagePage> &page, const Instant &cutoff) {
    if (!page) return page;
    KavelinWorkspaceMessagePage kept;
    // The paging cursor is copied unchanged, so asking for older messages goes on from the same
    // place although the page now holds fewer.
    kept.hasMore = page->hasMore;
    kept.nextBeforeCreatedAt = page->nextBeforeCreatedAt;
    kept.nextBeforeId = page->nextBeforeId;
    for (const auto &message : page->messages)
        if (!kavelinCacheTimestampIsOlder(message.createdAt, cutoff)) kept.messages.append(message);
    if (kept.messages.size() == page->messages.size()) return page;
    return std::make_shared<const KavelinWorkspaceMessagePage>(std::move(kept));
}

} // namespace kavelin::workspace_inbox
