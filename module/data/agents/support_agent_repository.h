#pragma once

#include "inbox_rules/conversation_assignment.h"
#include "runtime/async/task.h"
#include "runtime/json/json.h"

#include "supabase/supabase_client.h"

#include <QPointer>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::message {

// The signed-in agent's member id: read under a 3 s bound, refused when nobody is signed in,
// when the account changed during the read, or when the backend knows no member for it.
class SupportCurrentMemberResolver final {
public:
    SupportCurrentMemberResolver(std::function<std::optional<QString>()> readUserId,
                                 std::function<Task<supabase::Answer>(qint64 timeoutMicros)> fetchMemberId);
    Task<QString> resolve();

private:
    std::function<std::optional<QString>()> _readUserId;
    std::function<Task<supabase::Answer>(qint64)> _fetchMemberId;
};

// The client of the backend's assignment functions for support conversations: reads who holds
// a conversation, assigns, releases, claims and takes over, and turns the backend's guard
// refusals into SupportAgentException values (a French message, the guard code, the blocking
// conversation). Every call is bounded; shown texts pass the error sanitiser.
class SupportAgentRepo {
public:
    // A human label of a blocking conversation (its last text or time and the customer); none
    // until the conversation lookup is wired.
    using BlockerLabel = std::function<Task<std::optional<QString>>(QString conversationId)>;

    // Without a client, the bootstrap's client when it may be touched.
    explicit SupportAgentRepo(supabase::SupabaseClient *client = nullptr, BlockerLabel blockerLabel = {});
    virtual ~SupportAgentRepo() = default;

    Task<std::optional<ConversationAssignment>> fetchAssignment(QString conversationId);
    // No assignee: release the conversation.
    Task<std::optional<ConversationAssignment>> assignConversation(std::optional<QString> assigneeMemberId,
                                                                   QString conversationId);
    Task<std::optional<ConversationAssignment>> claimConversation(QString conversationId);
    Task<std::optional<ConversationAssignment>> takeoverConversation(QString conversationId);

    // Queue reads never fail: an error of the first function reads its fallback, and an error of
    // the fallback gives none.
    Task<std::optional<QString>> fetchNextActionableConversationId(QString currentConversationId);
    Task<std::optional<QString>> fetchOldestPendingConversationId();
    // A blank id does nothing; errors reach the caller.
    Task<void> markSupportConversationDone(QString conversationId, QString reason);
    // The agents of the picker: the overview (v6, then v5), else the directory view by name.
    // Only the view's own failure reaches the caller.
    Task<QList<SupportAgent>> fetchDirectory();
    // The directory as a picker for one conversation offers it: only the agents of the
    // conversation's workspace (rows that name no workspace stay). Without a known workspace,
    // the conversation's own row tells it.
    Task<QList<SupportAgent>> fetchDirectoryForConversation(QString conversationId,
                                                           std::optional<QString> workspaceId = std::nullopt);
    // The conversation's workspace as its row tells it; none when the row cannot be read.
    Task<std::optional<QString>> fetchConversationWorkspaceId(QString conversationId);
    // One agent per map of a list (or a single map), in order; nothing when a row is unreadable.
    static std::optional<QList<SupportAgent>> parseAgents(json::View answer);

    SupportCurrentMemberResolver &currentMemberResolver() { return _resolver; }
    supabase::SupabaseClient *client() const { return _client.data(); }

    static std::optional<ConversationAssignment> assignmentFromResponse(json::View answer);
    // "code=…, message=…, details=…, hint=…" of a REST refusal, else the error's text; sanitised.
    static QString describeSupabaseError(std::exception_ptr error);
    static std::optional<QString> extractBlockerId(const QString &details);

protected:
    Task<supabase::Answer> call(QString rpc, Json params, qint64 timeoutMicros);
    Task<std::optional<QString>> resolveBlockerLabel(std::optional<QString> blockerId, std::optional<QString> code);

private:
    // Guarded: a read still under way when its client goes (a closed screen, a signed-out
    // session) fails instead of calling a destroyed client.
    QPointer<supabase::SupabaseClient> _client;
    BlockerLabel _blockerLabel;
    SupportCurrentMemberResolver _resolver;
};

} // namespace kavelin::message
