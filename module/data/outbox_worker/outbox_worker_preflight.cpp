/*
 * Decides before a send whether the sender may answer the conversation, and takes it over for them
 * where needed. run() checks the session, works out owner, role and conversation kind, then reads
 * the assignment, claims a free conversation and begins handling. An empty result lets the send go
 * on, and a returned guard refuses it. A PostgREST refusal that names no known guard is rethrown,
 * while other failures of the remote steps do not stop the send.
 */
#include "outbox_worker/outbox_worker_preflight.h"

#include "chat_services/kavelin_principal_owner_access.h"
#include "outbox_worker/outbox_guard_handler.h"
#include "outbox_worker/outbox_worker_support.h"
#include "runtime/json/json_lenient.h"
#include "supabase/errors.h"
#include "supabase/supabase_client.h"

#include <exception>

namespace kavelin::message {

namespace {

const QString kPreflightSchema = QStringLiteral("chat");

// The state's object (a list's first row), or absent.
json::View preflightMapFromRpc(json::View answer) {
    // An empty list, or one whose first item is not an object, ends as the absent view, and run()
    // then skips the assignment step.
    if (answer.isArray() && !answer.empty() && (*answer.items().begin()).isObject()) return *answer.items().begin();
    if (answer.isObject()) return answer;
    return {};
}

// The strings are taken by value so that they live in the coroutine's frame across the await. The
// timeout is in microseconds.
Task<supabase::Answer> preflightRpc(supabase::SupabaseClient *client, QString name, QString conversationId, qint64 timeout) {
    if (!client) throw std::runtime_error("backend client unavailable");
    supabase::RpcOptions options;
    options.schema = kPreflightSchema;
    options.timeoutMicros = timeout;
    Json params = Json::object();
    params["p_conversation_id"] = conversationId;
    co_return co_await client->rpcAnswer(name, params, options);
}

// A PostgREST refusal: the guard it names; none when it is not one. Anything else: nothing,
// and `ignored` is set.
struct PreflightRefusal {
    // Tells a refusal that names no guard from a failure such as a time-out. run() rethrows the
    // first and passes over the second.
    bool postgrest = false;
    bool notSupport = false;
    std::optional<SupportGuardException> guard;
};

// The error must not be null, because rethrowing a null exception pointer is undefined; run()
// tests for that before each call.
PreflightRefusal readPreflightRefusal(std::exception_ptr error) {
    PreflightRefusal refusal;
    try {
        std::rethrow_exception(error);
    } catch (const supabase::PostgrestException &e) {
        refusal.postgrest = true;
        refusal.notSupport = e.message.toUpper().contains(QLatin1String("NOT_SUPPORT_CONVERSATION"));
        refusal.guard = OutboxGuardHandler::guardFromError(error);
    } catch (...) {
    }
    return refusal;
}

} // namespace

bool shouldRunSupportPreflight(const std::optional<QString> &role, const std::optional<QString> &conversationKind,
                               bool isOwner, const OutboxMessage &message) {
    if (message.senderContext.toLower() == QLatin1String("visitor")) return false;
    const QString cc = message.chatContext.toLower();
    static const QStringList supportContexts{QStringLiteral("whatsapp"), QStringLiteral("webvisitor"),
                                             QStringLiteral("visitors"), QStringLiteral("members")};
    if (!supportContexts.contains(cc)) return false;
    // An owner passes whatever the role. Others need the role "assistant", compared without outer
    // spaces or case, so " Assistant " passes and an absent role does not.
    if (!isOwner && role.value_or(QString()).trimmed().toLower() != QLatin1String("assistant")) return false;
    // Only a kind known to be something else rules a members conversation out. When the lookup
    // found nothing the checks still run, and the backend can answer that it is no support
    // conversation.
    if (cc == QLatin1String("members") && conversationKind && !conversationKind->isEmpty() &&
        *conversationKind != QLatin1String("support"))
        return false;
    return true;
}

// Each way of finding no kind, whether no client, a failed query, no row or a blank value, gives
// an empty result instead of an error. A found kind is trimmed and lower-cased because
// shouldRunSupportPreflight compares it exactly.
Task<std::optional<QString>> OutboxWorkerPreflight::resolveConversationKind(QString conversationId) {
    try {
        supabase::SupabaseClient *client = _support->client();
        if (!client) co_return std::nullopt;
        supabase::QueryBuilder query = client->from(QStringLiteral("conversations"));
        query.schema(kPreflightSchema).select(QStringLiteral("kind")).eq(QStringLiteral("id"), conversationId).maybeSingle();
        const supabase::QueryAnswer result = co_await query.executeAnswer();
        const json::View found = result.rows.value["kind"];
        if (!found.isString()) co_return std::nullopt;
        const QString kind = found.string().trimmed().toLower();
        if (kind.isEmpty()) co_return std::nullopt;
        co_return kind;
    } catch (...) {
        co_return std::nullopt;
    }
}

Task<std::optional<SupportGuardException>> OutboxWorkerPreflight::run(OutboxEntry entry) {
    // Refers into the coroutine's own copy of the entry, so it stays valid across the awaits
    // below.
    const OutboxMessage &m = entry.message;
    const QString cc = m.chatContext.toLower();
    static const QStringList authContexts{QStringLiteral("whatsapp"), QStringLiteral("messenger"), QStringLiteral("facebook"),
                                          QStringLiteral("webvisitor"), QStringLiteral("visitors"), QStringLiteral("members")};
    const bool auth = authContexts.contains(cc) && m.senderContext.toLower() != QLatin1String("visitor");
    supabase::SupabaseClient *client = _support->client();
    // The support contexts are all among these contexts, so whatever passes
    // shouldRunSupportPreflight further down has a client and had a session here. Messenger and
    // Facebook need the session too, but stop at that later test.
    if (auth && (!client || !client->auth().currentSession())) co_return SupportGuardException(QStringLiteral("AUTH_REQUIRED"));
    std::shared_ptr<KavelinPrincipalOwnerAccess> access =
        _support->context().ownerAccess ? _support->context().ownerAccess()
                                        : std::make_shared<KavelinPrincipalOwnerAccess>(client);
    bool owner = false;
    if (auth) {
        const bool verified = co_await access->verify();
        owner = verified;
    }
    std::optional<QString> kind;
    // Only the members context mixes kinds in the later test, so the extra query is spared for the
    // others.
    if (cc == QLatin1String("members")) {
        std::optional<QString> read = co_await resolveConversationKind(m.conversationId);
        kind = std::move(read);
    }
    const std::optional<QString> role = _support->context().chatRole ? _support->context().chatRole() : std::nullopt;
    if (!shouldRunSupportPreflight(role, kind, owner, m)) co_return std::nullopt;

    // Assignment: claimed when nobody holds it, refused when a colleague does.
    std::exception_ptr assignmentError;
    std::optional<SupportGuardException> conflict;
    bool authMissing = false;
    try {
        const supabase::Answer answer = co_await preflightRpc(client, QStringLiteral("support_assignment_state_v5"), m.conversationId,
                                                              assignmentStateTimeout);
        const json::View state = preflightMapFromRpc(answer.value);
        if (state.exists()) {
            const json::View assigneeValue = state["assigned_to_member_id"];
            std::optional<QString> assignee;
            if (!assigneeValue.isNull()) {
                // An id that is not a string is compared by its JSON text, so a number 42 becomes
                // "42".
                const QString text = assigneeValue.isString() ? assigneeValue.string() : QString::fromUtf8(json::dump(assigneeValue));
                if (!text.isEmpty()) assignee = text;
            }
            const bool assigned = state["is_assigned"].boolean();
            const std::optional<QString> member = co_await access->currentMember();
            // Asked before the owner test, so an owner without a known member id is refused as
            // well.
            if (!member || member->isEmpty()) {
                authMissing = true;
            } else if (!owner) {
                // A conversation marked as assigned but without an assignee id is claimed too.
                // With assignee "7", member "7" goes on without a claim and member "9" gets
                // ALREADY_ASSIGNED. An owner neither claims nor is refused.
                if (!assigned || !assignee) {
                    co_await preflightRpc(client, QStringLiteral("support_claim_conversation_v5"), m.conversationId, 0);
                } else if (*assignee != *member) {
                    conflict = SupportGuardException(QStringLiteral("ALREADY_ASSIGNED"), assignee);
                }
            }
        }
    } catch (...) {
        // A failed claim lands here as well, so it is read by the same rules as a failed state
        // call.
        assignmentError = std::current_exception();
    }
    if (authMissing) co_return SupportGuardException(QStringLiteral("AUTH_REQUIRED"));
    if (conflict) co_return conflict;
    if (assignmentError) {
        const PreflightRefusal refusal = readPreflightRefusal(assignmentError);
        if (refusal.postgrest) {
            // Tested before the guard: a conversation that is not a support one needs no handling
            // either, so the send goes on at once.
            if (refusal.notSupport) co_return std::nullopt;
            if (refusal.guard) co_return refusal.guard;
            std::rethrow_exception(assignmentError);
        }
        // Any other failure (the time-out, a changed identity): the send goes on.
    }

    // Handling begins.
    std::exception_ptr handlingError;
    // Comes after the claim and runs for owners too. A PostgREST refusal stops the send as a guard
    // or as the rethrown error; other failures fall through to the empty result.
    try {
        co_await preflightRpc(client, QStringLiteral("support_begin_handling_v5"), m.conversationId, 0);
    } catch (...) {
        handlingError = std::current_exception();
    }
    if (handlingError) {
        const PreflightRefusal refusal = readPreflightRefusal(handlingError);
        if (refusal.postgrest) {
            if (refusal.guard) co_return refusal.guard;
            std::rethrow_exception(handlingError);
        }
    }
    co_return std::nullopt;
}

} // namespace kavelin::message
