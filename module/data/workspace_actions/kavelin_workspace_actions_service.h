#pragma once

#include "privacy/kavelin_confidential_mutation_gateway.h"
#include "workspace_actions/kavelin_action_capabilities.h"
#include "workspace_actions/kavelin_quick_reply.h"
#include "workspace_actions/kavelin_support_agent.h"
#include "workspace_actions/kavelin_workspace_action_transport.h"
#include "workspace_actions/kavelin_workspace_label.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <exception>
#include <memory>
#include <optional>

namespace kavelin::workspace_actions {

// The one object through which the workspace screens read and change a workspace's
// conversations and catalogues. Every operation is one backend request: the workspace action
// function, a database function of the default schema, or (for the blacklist) the confidential
// mutation gateway over the same transport. It keeps no state besides those two. Every id is
// checked against the UUID pattern before anything is sent (std::invalid_argument
// "KAVELIN_WORKSPACE_ID_INVALID"); failures of the transport and of the readers reach the caller
// unchanged, and nothing is retried beyond the transport's one retry after a 401.
class KavelinWorkspaceActionsService final {
public:
    static constexpr const char *kInvalidId = "KAVELIN_WORKSPACE_ID_INVALID";

    explicit KavelinWorkspaceActionsService(std::shared_ptr<KavelinWorkspaceActionTransport> transport =
                                                std::make_shared<KavelinWorkspaceActionTransport>());

    // Reads.
    // `conversationId` is sent only when it is not blank.
    Task<KavelinActionCapabilities> capabilities(QString workspaceId, std::optional<QString> conversationId = std::nullopt);
    Task<QList<KavelinSupportAgent>> agentsList(QString workspaceId);
    Task<QList<KavelinWorkspaceLabel>> labelsList(QString workspaceId);
    // The workspace's quick replies for `query`: those with an id, the workspace's own winning
    // over others with the same shortcut or title.
    Task<QList<KavelinQuickReply>> quickRepliesList(QString workspaceId, QString query);
    // The conversation's labels, in the answer's order.
    Task<QList<KavelinWorkspaceLabel>> conversationLabelsGet(QString conversationId, QString workspaceId);
    // Label id → number of conversations; see kavelinWorkspaceLabelCounts.
    Task<QHash<QString, qint64>> labelCounts(QString workspaceId);

    // Catalogue writes.
    // Without a label id a new label is made (`label_id` is sent as null).
    Task<void> labelUpsert(QString color, QString name, QString workspaceId, std::optional<QString> labelId = std::nullopt);
    Task<void> labelDelete(QString labelId, QString workspaceId);
    // A new reply (no `existing`) goes to every channel, first and active; an edited one keeps
    // its own channel, sort order and active flag.
    Task<void> quickReplyUpsert(QString body, QList<Json> media, std::optional<QString> replyId, QString shortcut,
                                QString title, QString workspaceId,
                                std::optional<KavelinQuickReply> existing = std::nullopt);
    Task<void> quickReplyDelete(QString replyId, QString workspaceId);

    // Conversation commands.
    // An agent known by a profile id goes through the assignment function of the identity
    // service; any other (a blank profile id counts as none) through "assign_conversation".
    Task<void> assignConversation(QString agentId, QString conversationId, std::optional<QString> profileId,
                                  QString workspaceId);
    // Makes the signed-in agent the conversation's owner; the agent who now owns it. Fails with
    // "Current workspace agent unavailable" when the answer names no agent that may own it.
    Task<KavelinSupportAgent> takeConversation(QString workspaceId, QString conversationId);
    Task<void> unassignConversation(QString workspaceId, QString conversationId);
    Task<void> purgeConversationCache(QString workspaceId, QString conversationId);
    Task<void> deleteConversationRequest(QString conversationId, QString workspaceId);
    Task<void> blockWhatsappNumber(QString workspaceId, QString conversationId);
    Task<void> unblockWhatsappNumber(QString workspaceId, QString conversationId);
    Task<void> archiveConversation(QString workspaceId, QString conversationId);
    Task<void> unarchiveConversation(QString workspaceId, QString conversationId);
    Task<void> blacklistAdd(QString workspaceId, QString conversationId);
    Task<void> blacklistRemove(QString workspaceId, QString conversationId);
    // The complete new set of labels; the labels the backend confirms it holds now. An answer
    // without `ok` true and a `labels` list fails with "LABEL_WRITE_UNCONFIRMED".
    Task<QList<KavelinWorkspaceLabel>> setConversationLabelsConfirmed(QString conversationId, QStringList labelIds,
                                                                      QString workspaceId);
    Task<void> setConversationUnread(QString conversationId, bool unread, QString workspaceId);
    // Closes an expired WhatsApp conversation; an answer whose `ok` is false fails with its
    // `error` (else "Action refusee").
    Task<void> finishExpiredWhatsappConversation(QString conversationId, QString workspaceId);

    // Agent profile writes (kavelin_agent_profile_actions.cpp). A legacy member (no profile id)
    // is written through the workspace action function; a profile of the identity service
    // through its versioned functions, under its expected profile revision, the shared public
    // name under its own revision.
    // Archives or restores; the server's agent for a profile, nothing for a legacy member.
    Task<std::optional<KavelinSupportAgent>> agentSetArchived(QString agentId, bool archived, QString profileRevision,
                                                              QString profileId, QString workspaceId);
    // The badge (shared public name and colour) and the switches of `agent` as loaded; the
    // server's agent, a copy completed from the answer, or nothing (the legacy action).
    Task<std::optional<KavelinSupportAgent>> agentUpdateProfile(QString agentId, QString badgeColor, QString badgeText,
                                                                KavelinSupportAgent agent, QString profileRevision, bool isActive,
                                                                bool isOnShift, QString profileId, QString publicNameRevision,
                                                                bool tovardineAccessEnabled, QString workspaceId);

    KavelinWorkspaceActionTransport &transport() const { return *_transport; }

private:
    // One versioned profile function under the expected revision; the profile it answers.
    Task<KavelinSupportAgent> profileMutation(QString rpc, QString workspaceId, QString profileId, QString expectedRevision,
                                              Json extra);
    Task<void> command(QString mode, QString workspaceId, QString conversationId, Json extra = Json::object());

    std::shared_ptr<KavelinWorkspaceActionTransport> _transport;
    std::shared_ptr<privacy::KavelinConfidentialMutationGateway> _confidentialMutations;
};

// The French text of a failed agent change, by the first marker its text holds.
QString kavelinAgentProfileError(const std::exception_ptr &error);

// The directory read behind agentsList: the agents with an agent id, in the answer's order; a
// row whose identity does not hold together fails the whole read.
Task<QList<KavelinSupportAgent>> kavelinWorkspaceAgents(const KavelinWorkspaceActionTransport &transport,
                                                        QString workspaceId);
// The take-over behind takeConversation.
Task<KavelinSupportAgent> kavelinWorkspaceTakeConversation(const KavelinWorkspaceActionTransport &transport,
                                                           QString conversationId, QString workspaceId);

} // namespace kavelin::workspace_actions
