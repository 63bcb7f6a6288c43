#pragma once

#include "runtime/json/json.h"

#include <QString>

namespace standin {

class StandinServer;

// The composer's quick replies: the search function "search_quick_replies_v1", the view
// "quick_replies_with_media_v1" (read with the REST filter grammar) and the use report
// "quick_reply_used_v1", all of the default schema, answered from the table "quick_replies" of
// schema "chat" for the workspaces where the caller is an active agent. Seeds realistic French
// replies for every seeded workspace that has none yet.
void installQuickReplyRpcs(StandinServer &server);

// The answer rows of the workspace action "quick_replies_list": the replies of one workspace
// whose shortcut or title starts with `query` (all for an empty one), best sort order first.
Json workspaceQuickReplyList(StandinServer &server, const QString &workspaceId, const QString &query);

// The seeded replies of one workspace (ids derived from the workspace id).
Json seededQuickReplies(const QString &workspaceId, const QString &updatedAt);

} // namespace standin
