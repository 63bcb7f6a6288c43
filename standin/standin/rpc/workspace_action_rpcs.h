#pragma once

#include "runtime/json/json.h"
#include "standin/http_message.h"

#include <QString>
#include <optional>

namespace standin {

class StandinServer;

// PostgREST's refusal unless the caller of `request` is an active agent of `workspaceId`
// (401 for an expired token, 403 otherwise); their user id goes to `userId`.
std::optional<Response> refuseUnlessWorkspaceAgent(StandinServer &server, const Request &request,
                                                   const QString &workspaceId, QString *userId = nullptr);

// The workspace actions as the backend serves them, from the server's "chat" tables (agents,
// labels, conversations, quick_replies) as they are at each request, each write raising its row
// change: the function "kavelin-workspace-actions" with all its modes; the public functions
// "kavelin_uid_assign_conversation_v2", "kavelin_workspace_conversation_unread_set_v1" and
// "kavelin_workspace_finish_expired_v1"; in schema "chat" the versioned label catalogue
// "kavelin_workspace_labels_catalog_v2" and the confidential blacklist and unblacklist.
// An expired token gets 401; a caller who is no active agent of the workspace 403; archive,
// block, deletion requests and catalogue or agent writes are for supervisors, admins and
// owners; a bad or unknown id is answered {ok:false, error}. Agents whose row carries a
// profile_id are profiles of the identity service, the others legacy members.
void installWorkspaceActionRpcs(StandinServer &server);

// The row the client reads for the stored agent `agent`: a profile of the identity service (with
// its profile and public-name revisions) or a legacy member, with its assignment counts.
Json workspaceAgentAnswer(StandinServer &server, const Json &agent);
// True when the caller of `request` is an active supervisor, admin or owner of `workspaceId`.
bool isWorkspaceManager(StandinServer &server, const Request &request, const QString &workspaceId);

} // namespace standin
