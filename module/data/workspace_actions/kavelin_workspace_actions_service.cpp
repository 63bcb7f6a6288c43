/*
 * Offers the workspace's agent, label, quick reply and conversation actions as typed calls. A
 * method checks its ids, builds the JSON parameters, sends them through the shared transport and
 * turns the answer into values where it has any to return. Most actions go by a mode name, and
 * many conversation actions share command() for that; a few call a database function directly, and
 * the blacklist goes through a gateway built over the same transport. Because checks come before
 * sending, a bad id costs no request. What the transport throws passes through unchanged.
 */
#include "workspace_actions/kavelin_workspace_actions_service.h"

#include "runtime/ids/uuid.h"
#include "workspace_actions/kavelin_label_catalog.h"

#include <stdexcept>

namespace kavelin::workspace_actions {

namespace workspace_actions_service {

// Returns the id in the string form that Json takes, or throws std::invalid_argument. The
// parameter builders rely on it, so one malformed id stops the action while its parameters are
// still being built.
std::string requireId(const QString &id) {
    if (!uuid::isUuid(id)) throw std::invalid_argument(KavelinWorkspaceActionsService::kInvalidId);
    return id.toStdString();
}

Json workspaceParams(const QString &workspaceId) { return Json{{"workspace_id", requireId(workspaceId)}}; }

Json conversationParams(const QString &workspaceId, const QString &conversationId) {
    Json params = workspaceParams(workspaceId);
    params["conversation_id"] = requireId(conversationId);
    return params;
}

// Rows with an empty id are kept here; a caller that needs ids filters afterwards, as labelsList
// does.
QList<KavelinWorkspaceLabel> labelRows(json::View value) {
    QList<KavelinWorkspaceLabel> labels;
    for (const json::View row : KavelinWorkspaceActionTransport::rows(value)) labels.append(KavelinWorkspaceLabel::fromMap(row));
    return labels;
}

// The gateway reads nothing of the answer: the call's success is all it needs.
Task<Json> schemaCallUnread(std::shared_ptr<KavelinWorkspaceActionTransport> transport, QString name, Json params) {
    // This coroutine takes its parameters by value because the gateway's lambda receives
    // references, which may end while the call is still suspended.
    co_await transport->invokeSchemaRpc(std::move(name), std::move(params));
    co_return Json();
}

std::shared_ptr<privacy::KavelinConfidentialMutationGateway>
gatewayOver(const std::shared_ptr<KavelinWorkspaceActionTransport> &transport) {
    // The lambda holds its own share of the transport, so the gateway stays usable even if the
    // service is gone.
    return std::make_shared<privacy::KavelinConfidentialMutationGateway>(
        [transport](const QString &name, const Json &params) { return schemaCallUnread(transport, name, params); });
}

} // namespace workspace_actions_service

namespace was = workspace_actions_service;

// The gateway is made from the member `_transport`, not from the parameter, which may have been
// moved from by then. Members are initialised in declaration order, so `_transport` has to stay
// declared before `_confidentialMutations`.
KavelinWorkspaceActionsService::KavelinWorkspaceActionsService(std::shared_ptr<KavelinWorkspaceActionTransport> transport)
    : _transport(transport ? std::move(transport) : std::make_shared<KavelinWorkspaceActionTransport>()),
      _confidentialMutations(was::gatewayOver(_transport)) {}

Task<KavelinActionCapabilities> KavelinWorkspaceActionsService::capabilities(QString workspaceId,
                                                                             std::optional<QString> conversationId) {
    // This local share keeps the transport alive while the coroutine is suspended, even if the
    // service is destroyed meanwhile. The service's other coroutines do the same with the pointer
    // they use.
    std::shared_ptr<KavelinWorkspaceActionTransport> transport = _transport;
    Json params = was::workspaceParams(workspaceId);
    // A missing or blank conversation id asks about the workspace alone. Anything else has to be a
    // UUID, so a mistyped id throws instead of quietly widening the question.
    if (conversationId && !conversationId->trimmed().isEmpty()) params["conversation_id"] = was::requireId(*conversationId);
    const supabase::Answer reply = co_await transport->invoke(QStringLiteral("capabilities"), std::move(params));
    // `answer` is a view into `reply`, so `reply` has to stay in scope for as long as the view or
    // its rows are read.
    const json::View answer = reply.value;
    co_return KavelinActionCapabilities::fromMap(answer);
}

// Takes the transport by reference and uses it across a suspension, so the caller must keep it
// alive until the task has finished.
Task<QList<KavelinSupportAgent>> kavelinWorkspaceAgents(const KavelinWorkspaceActionTransport &transport,
                                                        QString workspaceId) {
    const supabase::Answer reply = co_await transport.invoke(QStringLiteral("agents_list"), was::workspaceParams(workspaceId));
    const json::View answer = reply.value;
    QList<KavelinSupportAgent> agents;
    for (const json::View row : KavelinWorkspaceActionTransport::rows(json::member(answer, "agents"))) {
        KavelinSupportAgent agent = KavelinSupportAgent::fromMap(row);
        // A row without an agent id can pass the identity check as a legacy member, but nothing
        // could address it, so it is left out. A row that fails the check ends the whole list with
        // its exception.
        if (!agent.agentId.isEmpty()) agents.append(std::move(agent));
    }
    co_return agents;
}

Task<QList<KavelinSupportAgent>> KavelinWorkspaceActionsService::agentsList(QString workspaceId) {
    std::shared_ptr<KavelinWorkspaceActionTransport> transport = _transport;
    // The awaiting coroutine holds the shared pointer, which meets the lifetime rule of the
    // function it calls.
    co_return co_await kavelinWorkspaceAgents(*transport, workspaceId);
}

Task<QList<KavelinWorkspaceLabel>> KavelinWorkspaceActionsService::labelsList(QString workspaceId) {
    std::shared_ptr<KavelinWorkspaceActionTransport> transport = _transport;
    const supabase::Answer reply = co_await transport->invoke(QStringLiteral("labels_list"), was::workspaceParams(workspaceId));
    const json::View answer = reply.value;
    QList<KavelinWorkspaceLabel> labels;
    // Labels without an id are dropped before the override step, so preferWorkspace gets only
    // labels that can be addressed. The list is a temporary of this loop, so its labels can be
    // moved out.
    for (KavelinWorkspaceLabel &label : was::labelRows(json::member(answer, "labels")))
        if (!label.id.isEmpty()) labels.append(std::move(label));
    co_return KavelinLabelOverrides::preferWorkspace(labels);
}

Task<QList<KavelinQuickReply>> KavelinWorkspaceActionsService::quickRepliesList(QString workspaceId, QString query) {
    std::shared_ptr<KavelinWorkspaceActionTransport> transport = _transport;
    Json params = was::workspaceParams(workspaceId);
    // The query is sent as typed, even when empty; it is neither trimmed nor checked here.
    params["query"] = query.toStdString();
    const supabase::Answer reply = co_await transport->invoke(QStringLiteral("quick_replies_list"), std::move(params));
    const json::View answer = reply.value;
    QList<KavelinQuickReply> replies;
    for (const json::View row : KavelinWorkspaceActionTransport::rows(json::member(answer, "quick_replies"))) {
        // This `reply` hides the backend answer of the same name inside the loop. The answer
        // itself stays alive outside, and `row` still reads from it.
        KavelinQuickReply reply = KavelinQuickReply::fromMap(row);
        if (!reply.id.isEmpty()) replies.append(std::move(reply));
    }
    co_return KavelinQuickReplyOverrides::preferWorkspace(replies);
}

Task<QList<KavelinWorkspaceLabel>> KavelinWorkspaceActionsService::conversationLabelsGet(QString conversationId,
                                                                                         QString workspaceId) {
    std::shared_ptr<KavelinWorkspaceActionTransport> transport = _transport;
    const supabase::Answer reply = co_await transport->invoke(QStringLiteral("conversation_labels_get"),
                                                   was::conversationParams(workspaceId, conversationId));
    const json::View answer = reply.value;
    // Unlike labelsList, this applies neither the id filter nor the override step: the
    // conversation's labels come back as the answer lists them.
    co_return was::labelRows(json::member(answer, "labels"));
}

Task<QHash<QString, qint64>> KavelinWorkspaceActionsService::labelCounts(QString workspaceId) {
    std::shared_ptr<KavelinWorkspaceActionTransport> transport = _transport;
    // Called for its exception alone; the converted id is not needed, as the next call takes the
    // QString.
    was::requireId(workspaceId);
    co_return co_await kavelinWorkspaceLabelCounts(*transport, workspaceId);
}

Task<void> KavelinWorkspaceActionsService::labelUpsert(QString color, QString name, QString workspaceId,
                                                       std::optional<QString> labelId) {
    std::shared_ptr<KavelinWorkspaceActionTransport> transport = _transport;
    Json params = was::workspaceParams(workspaceId);
    // With no label id the key is still sent, as an explicit null. An id that is given must be a
    // UUID, so an empty string throws and is not treated as absent.
    params["label_id"] = labelId ? Json(was::requireId(*labelId)) : Json(nullptr);
    params["name"] = name.toStdString();
    params["color"] = color.toStdString();
    co_await transport->invoke(QStringLiteral("label_upsert"), std::move(params));
}

Task<void> KavelinWorkspaceActionsService::labelDelete(QString labelId, QString workspaceId) {
    std::shared_ptr<KavelinWorkspaceActionTransport> transport = _transport;
    Json params = was::workspaceParams(workspaceId);
    params["label_id"] = was::requireId(labelId);
    co_await transport->invoke(QStringLiteral("label_delete"), std::move(params));
}

Task<void> KavelinWorkspaceActionsService::quickReplyUpsert(QString body, QList<Json> media,
                                                            std::optional<QString> replyId, QString shortcut,
                                                            QString title, QString workspaceId,
                                                            std::optional<KavelinQuickReply> existing) {
    std::shared_ptr<KavelinWorkspaceActionTransport> transport = _transport;
    Json params = was::workspaceParams(workspaceId);
    // Follows the same rule as label_id in labelUpsert: null when absent, a checked UUID
    // otherwise.
    params["reply_id"] = replyId ? Json(was::requireId(*replyId)) : Json(nullptr);
    params["shortcut"] = shortcut.toStdString();
    params["title"] = title.toStdString();
    params["body"] = body.toStdString();
    // Saving an edit must not move the reply to every channel, first place or back to active.
    const bool edit = replyId && existing && existing->id == *replyId;
    // The stored values are kept only when `existing` is given and its id equals `replyId`.
    // Editing a reply with sort order 7 that is inactive sends 7 and false; the same edit without
    // `existing` sends "all", 0 and true. A caller that edits therefore has to pass the loaded
    // reply.
    params["channel"] = edit ? existing->channel.toStdString() : std::string("all");
    params["sort_order"] = edit ? existing->sortOrder : 0;
    params["is_active"] = edit ? existing->isActive : true;
    // Starts as an array, so a reply without media sends [] and not null.
    Json list = Json::array();
    for (const Json &item : media) list.push_back(item);
    params["media"] = std::move(list);
    co_await transport->invoke(QStringLiteral("quick_reply_upsert"), std::move(params));
}

Task<void> KavelinWorkspaceActionsService::quickReplyDelete(QString replyId, QString workspaceId) {
    std::shared_ptr<KavelinWorkspaceActionTransport> transport = _transport;
    Json params = was::workspaceParams(workspaceId);
    params["reply_id"] = was::requireId(replyId);
    co_await transport->invoke(QStringLiteral("quick_reply_delete"), std::move(params));
}

Task<void> KavelinWorkspaceActionsService::command(QString mode, QString workspaceId, QString conversationId,
                                                   Json extra) {
    std::shared_ptr<KavelinWorkspaceActionTransport> transport = _transport;
    Json params = was::conversationParams(workspaceId, conversationId);
    // The extra members are written after the ids, so one named "workspace_id" or
    // "conversation_id" would replace the checked value. One named "mode" makes the transport
    // throw before sending.
    for (auto it = extra.begin(); it != extra.end(); ++it) params[it.key()] = it.value();
    co_await transport->invoke(mode, std::move(params));
}

Task<void> KavelinWorkspaceActionsService::assignConversation(QString agentId, QString conversationId,
                                                              std::optional<QString> profileId, QString workspaceId) {
    std::shared_ptr<KavelinWorkspaceActionTransport> transport = _transport;
    // A blank profile id counts as none. With a real one `agentId` is neither checked nor sent, so
    // a caller may pass anything there.
    const bool byProfile = profileId && !profileId->trimmed().isEmpty();
    if (!byProfile) {
        Json extra = Json::object();
        // Checked here because command() checks only the workspace and conversation ids and copies
        // the extra members as they are.
        extra["agent_id"] = was::requireId(agentId);
        co_await command(QStringLiteral("assign_conversation"), workspaceId, conversationId, std::move(extra));
        co_return;
    }
    Json params = Json::object();
    // The database function takes its arguments under "p_" names, so the builders used for mode
    // calls do not fit here.
    params["p_workspace_id"] = was::requireId(workspaceId);
    params["p_conversation_id"] = was::requireId(conversationId);
    params["p_profile_id"] = was::requireId(*profileId);
    co_await transport->invokeRpc(QStringLiteral("kavelin_uid_assign_conversation_v2"), std::move(params));
}

Task<KavelinSupportAgent> kavelinWorkspaceTakeConversation(const KavelinWorkspaceActionTransport &transport,
                                                           QString conversationId, QString workspaceId) {
    const supabase::Answer reply = co_await transport.invoke(QStringLiteral("take_conversation"),
                                                  was::conversationParams(workspaceId, conversationId));
    const json::View answer = reply.value;
    const json::View row = json::member(answer, "agent");
    // The transport has already required `ok` to be true; this also requires the agent who now
    // holds the conversation. A row that leaves out is_active reads as inactive and ends in the
    // throw below, while leaving out membership_active does no harm because that flag falls back
    // to true.
    if (row.isObject()) {
        KavelinSupportAgent agent = KavelinSupportAgent::fromMap(row);
        if (agent.isSelectable()) co_return agent;
    }
    // Thrown after the backend has accepted the action, so a caller should not take it as proof
    // that the conversation was left alone.
    throw KavelinWorkspaceStateError(QStringLiteral("Current workspace agent unavailable"));
}

Task<KavelinSupportAgent> KavelinWorkspaceActionsService::takeConversation(QString workspaceId, QString conversationId) {
    std::shared_ptr<KavelinWorkspaceActionTransport> transport = _transport;
    // The free function takes the conversation id first and this method the workspace id first.
    // Both are QString, so a swap would compile without a warning.
    co_return co_await kavelinWorkspaceTakeConversation(*transport, conversationId, workspaceId);
}

Task<void> KavelinWorkspaceActionsService::unassignConversation(QString workspaceId, QString conversationId) {
    // Not a coroutine: it returns command()'s own task, and moving the ids hands them to that
    // task. The short wrappers below work the same way.
    return command(QStringLiteral("unassign_conversation"), std::move(workspaceId), std::move(conversationId));
}

Task<void> KavelinWorkspaceActionsService::purgeConversationCache(QString workspaceId, QString conversationId) {
    return command(QStringLiteral("purge_conversation_cache"), std::move(workspaceId), std::move(conversationId));
}

Task<void> KavelinWorkspaceActionsService::deleteConversationRequest(QString conversationId, QString workspaceId) {
    // `confirm` travels as an extra member and ends up beside the two ids in the request.
    return command(QStringLiteral("delete_conversation_request"), std::move(workspaceId), std::move(conversationId),
                   Json{{"confirm", true}});
}

Task<void> KavelinWorkspaceActionsService::blockWhatsappNumber(QString workspaceId, QString conversationId) {
    return command(QStringLiteral("block_whatsapp_number"), std::move(workspaceId), std::move(conversationId));
}

Task<void> KavelinWorkspaceActionsService::unblockWhatsappNumber(QString workspaceId, QString conversationId) {
    return command(QStringLiteral("unblock_whatsapp_number"), std::move(workspaceId), std::move(conversationId));
}

Task<void> KavelinWorkspaceActionsService::archiveConversation(QString workspaceId, QString conversationId) {
    return command(QStringLiteral("archive_conversation"), std::move(workspaceId), std::move(conversationId));
}

Task<void> KavelinWorkspaceActionsService::unarchiveConversation(QString workspaceId, QString conversationId) {
    return command(QStringLiteral("unarchive_conversation"), std::move(workspaceId), std::move(conversationId));
}

Task<void> KavelinWorkspaceActionsService::blacklistAdd(QString workspaceId, QString conversationId) {
    // The ids are checked on trimmed copies but handed on as they came. The gateway's calls go to
    // schema "chat", through the lambda given to it at construction.
    std::shared_ptr<privacy::KavelinConfidentialMutationGateway> gateway = _confidentialMutations;
    // An empty id is the gateway's own refusal.
    for (const QString &id : {workspaceId.trimmed(), conversationId.trimmed()})
        if (!id.isEmpty()) was::requireId(id);
    // The gateway takes the conversation id first, the reverse of this method's own order.
    co_await gateway->blacklist(conversationId, workspaceId);
}

Task<void> KavelinWorkspaceActionsService::blacklistRemove(QString workspaceId, QString conversationId) {
    std::shared_ptr<privacy::KavelinConfidentialMutationGateway> gateway = _confidentialMutations;
    // An empty id is the gateway's own refusal.
    for (const QString &id : {workspaceId.trimmed(), conversationId.trimmed()})
        if (!id.isEmpty()) was::requireId(id);
    // The same swapped order as in blacklistAdd.
    co_await gateway->unblacklist(conversationId, workspaceId);
}

Task<QList<KavelinWorkspaceLabel>> KavelinWorkspaceActionsService::setConversationLabelsConfirmed(QString conversationId,
                                                                                                  QStringList labelIds,
                                                                                                  QString workspaceId) {
    std::shared_ptr<KavelinWorkspaceActionTransport> transport = _transport;
    Json params = was::conversationParams(workspaceId, conversationId);
    Json ids = Json::array();
    // One malformed label id throws before anything is sent, so a partly valid list is never
    // written. An empty list is allowed and goes out as [].
    for (const QString &id : labelIds) ids.push_back(was::requireId(id));
    params["label_ids"] = std::move(ids);
    const supabase::Answer reply = co_await transport->invoke(QStringLiteral("conversation_labels_set"), std::move(params));
    const json::View answer = reply.value;
    const json::View ok = json::member(answer, "ok");
    const json::View labels = json::member(answer, "labels");
    // invoke() lets through only a true `ok`, so what this mainly catches is an answer without a
    // label array. {"ok":true} alone throws, whereas {"ok":true,"labels":[]} is a confirmed empty
    // set. Reading a missing array as no labels would show the conversation as unlabelled.
    if (!ok.isBool() || !ok.boolean() || !labels.isArray())
        throw KavelinWorkspaceStateError(QStringLiteral("LABEL_WRITE_UNCONFIRMED"));
    co_return was::labelRows(labels);
}

Task<void> KavelinWorkspaceActionsService::setConversationUnread(QString conversationId, bool unread, QString workspaceId) {
    std::shared_ptr<KavelinWorkspaceActionTransport> transport = _transport;
    Json params = Json::object();
    params["p_workspace_id"] = was::requireId(workspaceId);
    params["p_conversation_id"] = was::requireId(conversationId);
    // One function serves both directions: true marks the conversation unread, false clears the
    // mark.
    params["p_unread"] = unread;
    co_await transport->invokeRpc(QStringLiteral("kavelin_workspace_conversation_unread_set_v1"), std::move(params));
}

Task<void> KavelinWorkspaceActionsService::finishExpiredWhatsappConversation(QString conversationId, QString workspaceId) {
    std::shared_ptr<KavelinWorkspaceActionTransport> transport = _transport;
    Json params = Json::object();
    params["p_workspace_id"] = was::requireId(workspaceId);
    params["p_conversation_id"] = was::requireId(conversationId);
    const supabase::Answer reply =
        co_await transport->invokeRpc(QStringLiteral("kavelin_workspace_finish_expired_v1"), std::move(params));
    const json::View answer = reply.value;
    // A refusal the function answers rather than raises must not count as done.
    const json::View ok = json::member(answer, "ok");
    // invokeRpc() does not check `ok`, so it is done here, and only an explicit false refuses: an
    // answer without a boolean `ok` counts as done. With false, an error "late" is thrown as that
    // text, while a blank, missing or non-string error gives the default text. This differs from
    // invoke(), where a non-string error is thrown as its JSON text.
    if (ok.isBool() && !ok.boolean()) {
        const json::View error = json::member(answer, "error");
        throw KavelinWorkspaceActionRefused(error.isString() && !json::string(error).trimmed().isEmpty()
                                                ? json::string(error)
                                                : QStringLiteral("Action refusee"));
    }
}

} // namespace kavelin::workspace_actions
