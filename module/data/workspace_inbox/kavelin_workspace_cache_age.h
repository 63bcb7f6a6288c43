#pragma once

#include "runtime/time/instant.h"
#include "workspace_inbox/kavelin_workspace_conversation.h"
#include "workspace_inbox/kavelin_workspace_message_page.h"

#include <memory>
#include <optional>

namespace kavelin::workspace_inbox {

// The age tests of the cache purges.
bool kavelinCacheTimestampIsOlder(const std::optional<Instant> &time, const Instant &cutoff);
// By the last message time, else the first message time; neither means not older.
bool kavelinCachedConversationIsOlder(const KavelinWorkspaceConversation &conversation, const Instant &cutoff);
// The page without the messages created before the cutoff (an absent time stays). When nothing
// is removed the very same page object comes back, so callers can tell by identity.
std::shared_ptr<const KavelinWorkspaceMessagePage>
pruneKavelinCachedMessagePage(const std::shared_ptr<const KavelinWorkspaceMessagePage> &page, const Instant &cutoff);

} // namespace kavelin::workspace_inbox
