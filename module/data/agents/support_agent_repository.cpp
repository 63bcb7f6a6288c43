/*
 * Reads and changes who holds a support conversation by sending RPCs through call(), which sets
 * the schema and the time limit. Assign, claim and takeover read the reply with
 * assignmentFromResponse() and fetch the state again when it holds no row. A REST refusal of such
 * a change is kept, logged, split into guard code and blocker id, and raised as a
 * SupportAgentException. Queue and directory reads step down to another source when one fails. The
 * client is a shared guarded pointer that can turn null between two awaits, so it is tested again
 * before use.
 */
#include "agents/support_agent_repository.h"

#include "errors/error_sanitizer.h"
#include "support_guard_rules/support_guard_formatter.h"
#include "runtime/clock/clock.h"
#include "runtime/diagnostics/debug_log.h"
#include "runtime/json/json_lenient.h"
#include "app_services/safe_supabase_failure.h"
#include "app_services/supabase_ready.h"
#include "supabase/errors.h"
#include "supabase/supabase_client.h"

namespace kavelin::message {

using namespace kavelin::core;
using namespace kavelin::services;

namespace agent_repository_detail {

// Both limits are in microseconds, the unit of RpcOptions::timeoutMicros: 15'000'000 is 15 s for
// the assignment, queue and directory requests, 3'000'000 is 3 s for the member id lookup that a
// takeover has to wait for first.
constexpr qint64 kRpcTimeout = 15'000'000;
constexpr qint64 kMemberTimeout = 3'000'000;

void logLine(const QString &line) {
    debuglog::writeLine(line);
}

// For log text: a conversation without a known holder shows as previous=null or current=null.
QString orNone(const std::optional<QString> &value) {
    return value.value_or(QStringLiteral("null"));
}

// The refusal of the backend's REST layer behind an error, if it is one.
const supabase::PostgrestException *refusalOf(std::exception_ptr error, supabase::PostgrestException &holder) {
    // Rethrowing is how the type behind an exception_ptr is found, so the pointer must not be
    // null. The match is copied into the caller's holder, since the caught object is not sure to
    // outlive this function. The returned pointer is good only while holder lives; another type
    // gives nullptr and leaves holder as it was.
    try {
        std::rethrow_exception(error);
    } catch (const supabase::PostgrestException &e) {
        holder = e;
        return &holder;
    } catch (...) {
        return nullptr;
    }
}

} // namespace agent_repository_detail

// Both functions must be set: resolve() calls them untested, and an empty std::function throws
// std::bad_function_call.
SupportCurrentMemberResolver::SupportCurrentMemberResolver(std::function<std::optional<QString>()> readUserId,
                                                           std::function<Task<supabase::Answer>(qint64)> fetchMemberId)
    : _readUserId(std::move(readUserId)), _fetchMemberId(std::move(fetchMemberId)) {}

// Looks at the signed-in user before and after the read, since the account can change while the
// read is suspended. With "u1" before and "u2" after, the member id may belong to either, so it is
// refused.
Task<QString> SupportCurrentMemberResolver::resolve() {
    const QString before = _readUserId().value_or(QString()).trimmed();
    if (before.isEmpty()) throw SupportAgentException::authRequired();
    const supabase::Answer answer = co_await _fetchMemberId(agent_repository_detail::kMemberTimeout);
    const QString memberId = answer.value.isNull() ? QString() : json::lenient::text(answer.value).trimmed();
    const QString after = _readUserId().value_or(QString()).trimmed();
    // Tested ahead of the member id, so a switched account is reported as such even when the
    // answer was empty too.
    if (after != before) throw SupportAgentException::authIdentityChanged();
    // A JSON null, a blank text and the word null in any letter case count as no member.
    if (memberId.isEmpty() || memberId.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0)
        throw SupportAgentException::currentMemberNotFound();
    co_return memberId;
}

// A client passed in wins over the bootstrap's. Both may be missing: the object still builds, and
// call() throws later. The resolver's lambdas capture this, so they are usable only while this
// repository exists at its address.
SupportAgentRepo::SupportAgentRepo(supabase::SupabaseClient *client, BlockerLabel blockerLabel)
    : _client(client ? client : SupabaseReady::clientOrNull()), _blockerLabel(std::move(blockerLabel)),
      _resolver(
          [this]() -> std::optional<QString> {
              // No client and no session both read as nobody signed in, which resolve() turns into
              // authRequired.
              if (!_client) return std::nullopt;
              const auto session = _client->auth().currentSession();
              if (!session) return std::nullopt;
              return session->userId();
          },
          [this](qint64 timeout) { return call(QStringLiteral("current_member_id"), Json::object(), timeout); }) {}

// The name and the parameters are taken by value, so the coroutine frame owns them while the
// request is suspended.
Task<supabase::Answer> SupportAgentRepo::call(QString rpc, Json params, qint64 timeoutMicros) {
    if (!_client) throw ServerUnavailableError();
    supabase::RpcOptions options;
    options.schema = QStringLiteral("chat");
    options.timeoutMicros = timeoutMicros;
    co_return co_await _client->rpcAnswer(rpc, params, options);
}

// Takes a single object or a list, of which only the first element counts: [{A}, {B}] reads A. An
// empty list, a list that starts with a non-object and a scalar give none, which assign, claim and
// takeover take as the sign to fetch the state again.
std::optional<ConversationAssignment> SupportAgentRepo::assignmentFromResponse(json::View answer) {
    json::View row;
    if (answer.isArray() && !answer.empty()) {
        if (const json::View first = *answer.items().begin(); first.isObject()) row = first;
    } else if (answer.isObject()) {
        row = answer;
    }
    if (!row.isObject()) return std::nullopt;
    ConversationAssignment parsed = ConversationAssignment::fromMap(row);
    const bool explicitOwnership = row.contains("is_assigned_to_me") || row.member("should_takeover").isBool();
    // A free conversation is never mine, whatever an ownership flag in the row says.
    if (parsed.isUnassigned) parsed.isAssignedToMe = false;
    else if (!explicitOwnership) parsed.isAssignedToMe = parsed.isAssignedToMe == true;
    return parsed;
}

QString SupportAgentRepo::describeSupabaseError(std::exception_ptr error) {
    supabase::PostgrestException holder(QString(), QString(), QString(), QString(), 0);
    // The four-argument arg() fills its places in one pass, so a %1 or %2 inside the server's own
    // text stays as it is; chained arg() calls would replace it.
    if (const auto *refusal = agent_repository_detail::refusalOf(error, holder))
        return ErrorSanitizer::sanitize(QStringLiteral("code=%1, message=%2, details=%3, hint=%4")
                                            .arg(refusal->code, refusal->message, refusal->details, refusal->hint));
    return SafeSupabaseFailure::from(error).message;
}

// The whole trimmed details text is taken as the id, with no check of its form; blank details mean
// no blocker.
std::optional<QString> SupportAgentRepo::extractBlockerId(const QString &details) {
    const QString trimmed = details.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

Task<std::optional<QString>> SupportAgentRepo::resolveBlockerLabel(std::optional<QString> blockerId,
                                                                   std::optional<QString> code) {
    // A label is looked up for one guard code only, compared without regard to letter case, and
    // needs both an id and a lookup function; otherwise no request is made.
    if (!blockerId || !code || code->toUpper() != QLatin1String("OLDER_PENDING_CONVERSATION_FIRST") || !_blockerLabel)
        co_return std::nullopt;
    try {
        co_return co_await _blockerLabel(*blockerId);
    } catch (...) {
        // The label only adds to the refusal's message, so a failed lookup must not replace the
        // refusal being reported.
        co_return std::nullopt;
    }
}

// None means that the reply held no row; a failed request throws instead, so callers can tell the
// two apart.
Task<std::optional<ConversationAssignment>> SupportAgentRepo::fetchAssignment(QString conversationId) {
    Json params = Json::object();
    params["p_conversation_id"] = conversationId;
    const supabase::Answer answer =
        co_await call(QStringLiteral("support_assignment_state_v5"), params, agent_repository_detail::kRpcTimeout);
    co_return assignmentFromResponse(answer.value);
}

// Reads the holder first and picks the request from it. With target m2, no holder sends
// assign_conversation_v5, holder m1 sends set_conversation_assignee_v5, and holder m2 sends no
// change and only reads the state again.
Task<std::optional<ConversationAssignment>> SupportAgentRepo::assignConversation(std::optional<QString> assigneeMemberId,
                                                                                 QString conversationId) {
    namespace d = agent_repository_detail;
    std::optional<ConversationAssignment> current;
    try {
        current = co_await fetchAssignment(conversationId);
    } catch (...) {
        // A failed read is logged and not passed on. The operation continues as if nobody held the
        // conversation, so it takes the plain assign path, or releases without naming a previous
        // holder.
        d::logLine(QStringLiteral("[ASSIGN][state_prefetch] conv=") + conversationId + QStringLiteral(" ERROR ") +
                   describeSupabaseError(std::current_exception()));
    }
    const std::optional<QString> holder = current ? current->assigneeId : std::nullopt;
    // C++ forbids co_await inside a catch handler, and the label lookup below needs it. The
    // handler therefore only keeps the exception, and the work is done after the block.
    std::exception_ptr refused;
    try {
        if (!assigneeMemberId) {
            Json params = Json::object();
            params["p_conversation_id"] = conversationId;
            params["p_previous_assigned_to"] = holder ? Json(*holder) : Json();
            params["p_reason"] = "manual_unassign";
            co_await call(QStringLiteral("support_unassign_conversation_core_v5"), params, d::kRpcTimeout);
            d::logLine(QStringLiteral("[ASSIGN][path] unassign conv=") + conversationId + QStringLiteral(" previous=") +
                       d::orNone(holder));
            // Still inside the try, as are the other refetches of this method, so a refusal of the
            // refetch is translated below like a refusal of the change itself.
            co_return co_await fetchAssignment(conversationId);
        }
        if (holder && *holder == *assigneeMemberId) {
            d::logLine(QStringLiteral("[ASSIGN][path] noop (already assigned) conv=") + conversationId +
                       QStringLiteral(" assignee=") + *assigneeMemberId);
            co_return co_await fetchAssignment(conversationId);
        }
        const bool takeover = holder.has_value();
        d::logLine(QStringLiteral("[ASSIGN][path] ") + (takeover ? QStringLiteral("takeover") : QStringLiteral("assign")) +
                   QStringLiteral(" conv=") + conversationId + QStringLiteral(" current=") + d::orNone(holder) +
                   QStringLiteral(" target=") + *assigneeMemberId);
        Json params = Json::object();
        params["p_conversation_id"] = conversationId;
        params["p_assignee_member_id"] = *assigneeMemberId;
        const supabase::Answer answer = co_await call(takeover ? QStringLiteral("set_conversation_assignee_v5")
                                                               : QStringLiteral("assign_conversation_v5"),
                                                      params, d::kRpcTimeout);
        // A row in the reply is the new state and saves a second request.
        if (auto parsed = assignmentFromResponse(answer.value)) co_return parsed;
        d::logLine(QStringLiteral("[ASSIGN][assign_conversation] null result -> refetch state"));
        co_return co_await fetchAssignment(conversationId);
    } catch (const supabase::PostgrestException &) {
        refused = std::current_exception();
    }
    supabase::PostgrestException holderError(QString(), QString(), QString(), QString(), 0);
    // Never null here: the only way past the try without returning or throwing is the handler that
    // caught a PostgrestException.
    const supabase::PostgrestException &refusal = *d::refusalOf(refused, holderError);
    d::logLine(QStringLiteral("[ASSIGN][rpc][assign_conversation] ERROR ") + describeSupabaseError(refused));
    const std::optional<QString> blocker = extractBlockerId(refusal.details);
    const std::optional<QString> code = SupportGuardFormatter::parseGuardCode(refusal.message);
    // Tested ahead of the guard code, so an off-shift refusal gets its own exception whether or
    // not a code was parsed from the message.
    if (refusal.message.toUpper().contains(QLatin1String("AGENT_OFF_SHIFT"))) throw SupportAgentException::agentOffShift();
    // Without a guard code the sanitised server text is the message, with the REST code beside it,
    // or no code when that is empty. The label lookup is skipped because it would give none.
    if (!code)
        throw SupportAgentException(ErrorSanitizer::sanitize(refusal.message),
                                    refusal.code.isEmpty() ? std::nullopt : std::optional(refusal.code), blocker);
    const std::optional<QString> label = co_await resolveBlockerLabel(blocker, code);
    throw SupportAgentException(SupportGuardFormatter::guardUserMessage(*code, blocker, label), code, blocker, label);
}

// The request names only the conversation, not a member. The returned state can name another
// holder, so a caller has to look at it before treating the claim as won.
Task<std::optional<ConversationAssignment>> SupportAgentRepo::claimConversation(QString conversationId) {
    namespace d = agent_repository_detail;
    std::exception_ptr refused;
    try {
        Json params = Json::object();
        params["p_conversation_id"] = conversationId;
        const supabase::Answer answer = co_await call(QStringLiteral("support_claim_conversation_v5"), params, d::kRpcTimeout);
        if (auto parsed = assignmentFromResponse(answer.value)) co_return parsed;
        d::logLine(QStringLiteral("[ASSIGN][claim] null result -> refetch state"));
    } catch (const supabase::PostgrestException &) {
        refused = std::current_exception();
    }
    // Without a refusal, this point is reached only when the reply held no row. The refetch is
    // outside the try, so its errors reach the caller untranslated.
    if (!refused) co_return co_await fetchAssignment(conversationId);
    supabase::PostgrestException holderError(QString(), QString(), QString(), QString(), 0);
    const supabase::PostgrestException &refusal = *d::refusalOf(refused, holderError);
    d::logLine(QStringLiteral("[ASSIGN][rpc][support_claim_conversation_v5] ERROR ") + describeSupabaseError(refused));
    const std::optional<QString> blocker = extractBlockerId(refusal.details);
    const std::optional<QString> code = SupportGuardFormatter::parseGuardCode(refusal.message);
    // May run before the code is tested: without a code it returns none at once and sends nothing.
    const std::optional<QString> label = co_await resolveBlockerLabel(blocker, code);
    if (code) throw SupportAgentException(SupportGuardFormatter::guardUserMessage(*code, blocker, label), code, blocker, label);
    // No guard code: the backend's own message, sanitised, never a bare SQL state.
    throw SupportAgentException(ErrorSanitizer::sanitize(refusal.message),
                                refusal.code.isEmpty() ? std::nullopt : std::optional(refusal.code), blocker, label);
}

// Names the signed-in member as the new holder. The member id is resolved ahead of the try, so a
// missing sign-in, a changed account or a failed lookup reaches the caller as it is, and no change
// is sent.
Task<std::optional<ConversationAssignment>> SupportAgentRepo::takeoverConversation(QString conversationId) {
    namespace d = agent_repository_detail;
    const QString memberId = co_await _resolver.resolve();
    std::exception_ptr refused;
    try {
        Json params = Json::object();
        params["p_conversation_id"] = conversationId;
        params["p_assignee_member_id"] = memberId;
        const supabase::Answer answer = co_await call(QStringLiteral("set_conversation_assignee_v5"), params, d::kRpcTimeout);
        if (auto parsed = assignmentFromResponse(answer.value)) co_return parsed;
        d::logLine(QStringLiteral("[ASSIGN][takeover] null result -> refetch state"));
    } catch (const supabase::PostgrestException &) {
        refused = std::current_exception();
    }
    if (!refused) co_return co_await fetchAssignment(conversationId);
    supabase::PostgrestException holderError(QString(), QString(), QString(), QString(), 0);
    const supabase::PostgrestException &refusal = *d::refusalOf(refused, holderError);
    d::logLine(QStringLiteral("[ASSIGN][rpc][set_conversation_assignee_v5] ERROR ") + describeSupabaseError(refused));
    const std::optional<QString> blocker = extractBlockerId(refusal.details);
    const std::optional<QString> code = SupportGuardFormatter::parseGuardCode(refusal.message);
    const std::optional<QString> label = co_await resolveBlockerLabel(blocker, code);
    // A guard code selects the formatter's message; any other server text is sanitised before it
    // goes into the exception.
    const QString message = code ? SupportGuardFormatter::guardUserMessage(*code, blocker, label)
                                 : ErrorSanitizer::sanitize(refusal.message);
    throw SupportAgentException(message, code, blocker, label);
}

namespace agent_repository_detail {

// Null and blank answers both mean that there is no conversation to offer.
std::optional<QString> idAnswer(const supabase::Answer &answer) {
    if (answer.value.isNull()) return std::nullopt;
    const QString text = json::lenient::text(answer.value).trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

} // namespace agent_repository_detail

// Only an exception moves on to the second function. A null or blank answer of the first is a
// result: it ends the search with none, and the second is not asked.
Task<std::optional<QString>> SupportAgentRepo::fetchNextActionableConversationId(QString currentConversationId) {
    namespace d = agent_repository_detail;
    Json params = Json::object();
    params["p_current_conversation_id"] = currentConversationId;
    try {
        co_return d::idAnswer(co_await call(QStringLiteral("support_next_pending_hot_v1"), params, d::kRpcTimeout));
    } catch (...) {
    }
    try {
        co_return d::idAnswer(co_await call(QStringLiteral("support_next_actionable_actor_v1"), params, d::kRpcTimeout));
    } catch (...) {
        co_return std::nullopt;
    }
}

// Follows the same rule as the read above: the empty handler lets control fall through to the
// second try, while an empty answer returns at once.
Task<std::optional<QString>> SupportAgentRepo::fetchOldestPendingConversationId() {
    namespace d = agent_repository_detail;
    try {
        co_return d::idAnswer(co_await call(QStringLiteral("support_oldest_pending_hot_v1"), Json::object(), d::kRpcTimeout));
    } catch (...) {
    }
    try {
        co_return d::idAnswer(co_await call(QStringLiteral("support_oldest_pending_actor_v1"), Json::object(), d::kRpcTimeout));
    } catch (...) {
        co_return std::nullopt;
    }
}

Task<void> SupportAgentRepo::markSupportConversationDone(QString conversationId, QString reason) {
    // The trimmed text serves only this test; the id goes out as it was given.
    if (conversationId.trimmed().isEmpty()) co_return;
    Json params = Json::object();
    params["p_conversation_id"] = conversationId;
    params["p_reason"] = reason;
    co_await call(QStringLiteral("support_mark_done_v5"), params, agent_repository_detail::kRpcTimeout);
}

// List elements that are not objects are skipped, but one object that fromMap refuses voids the
// whole list: [{A}, 7, {B}] gives A and B, [{A}, {bad}] gives none. A scalar or null answer gives
// an empty list, which fetchDirectory() accepts as a success.
std::optional<QList<SupportAgent>> SupportAgentRepo::parseAgents(json::View answer) {
    QList<SupportAgent> agents;
    const auto add = [&agents](json::View row) {
        const auto agent = SupportAgent::fromMap(row);
        if (!agent) return false;
        agents.append(*agent);
        return true;
    };
    if (answer.isArray()) {
        for (const json::View row : answer.items())
            if (row.isObject() && !add(row)) return std::nullopt;
    } else if (answer.isObject()) {
        if (!add(answer)) return std::nullopt;
    }
    return agents;
}

// An exception from v6 leads to v5, but a v6 answer with an unreadable row goes straight to the
// directory view, as does any failure of v5.
Task<QList<SupportAgent>> SupportAgentRepo::fetchDirectory() {
    namespace d = agent_repository_detail;
    QString failure;
    try {
        supabase::Answer answer;
        // Carries the failure out of the handler, where v5 could not be awaited.
        bool latest = true;
        try {
            answer = co_await call(QStringLiteral("support_agents_overview_v6"), Json::object(), d::kRpcTimeout);
        } catch (...) {
            latest = false;
        }
        if (!latest) answer = co_await call(QStringLiteral("support_agents_overview_v5"), Json::object(), d::kRpcTimeout);
        if (auto agents = parseAgents(answer.value)) co_return std::move(*agents);
        failure = QStringLiteral("unreadable agent row");
    } catch (...) {
        failure = describeSupabaseError(std::current_exception());
    }
    d::logLine(QStringLiteral("[ASSIGN][agents_overview] ERROR ") + failure);
    // This read does not pass through call(), and the client may have gone while the overviews
    // were awaited, so the test is made here.
    if (!_client) throw ServerUnavailableError();
    const supabase::QueryAnswer result = co_await _client->from(QStringLiteral("support_agents_directory_v1"))
                                             .schema(QStringLiteral("chat"))
                                             .select()
                                             .order(QStringLiteral("full_name"))
                                             .timeout(d::kRpcTimeout)
                                             .executeAnswer();
    // Rows are judged one by one here: an unreadable one is dropped and the others stay, unlike in
    // parseAgents().
    QList<SupportAgent> agents;
    for (const json::View row : result.rows.value.items())
        if (auto agent = SupportAgent::fromMap(row)) agents.append(*agent);
    co_return agents;
}

// A missing client gives none instead of an exception, and a failed read is logged and dropped, so
// the picker can still show agents without a workspace filter.
Task<std::optional<QString>> SupportAgentRepo::fetchConversationWorkspaceId(QString conversationId) {
    const QString id = conversationId.trimmed();
    if (id.isEmpty() || !_client) co_return std::nullopt;
    std::optional<QString> found;
    try {
        // A named local, so the builder stays alive in the coroutine frame until the awaited read
        // has finished.
        auto query = _client->from(QStringLiteral("conversations"));
        query.schema(QStringLiteral("chat"))
            .select(QStringLiteral("id, workspace_id"))
            .eq(QStringLiteral("id"), Json(id))
            .maybeSingle()
            .timeout(agent_repository_detail::kRpcTimeout);
        Task<supabase::QueryAnswer> reading = query.executeAnswer();
        const supabase::QueryAnswer result = co_await std::move(reading);
        const QString workspace = result.rows.value["workspace_id"].string().trimmed();
        // A blank workspace counts as none; as a filter it would drop the agents of every named
        // workspace.
        if (!workspace.isEmpty()) found = workspace;
    } catch (...) {
        agent_repository_detail::logLine(QStringLiteral("[ASSIGN][agents_overview] workspace ERROR ") +
                                         describeSupabaseError(std::current_exception()));
    }
    co_return found;
}

Task<QList<SupportAgent>> SupportAgentRepo::fetchDirectoryForConversation(QString conversationId,
                                                                         std::optional<QString> workspaceId) {
    std::optional<QString> workspace = workspaceId;
    // A blank argument counts as missing. If the conversation's row tells no workspace either, the
    // directory is returned unfiltered.
    if (!workspace || workspace->trimmed().isEmpty()) {
        Task<std::optional<QString>> lookup = fetchConversationWorkspaceId(conversationId);
        workspace = co_await std::move(lookup);
    }
    Task<QList<SupportAgent>> reading = fetchDirectory();
    QList<SupportAgent> agents = co_await std::move(reading);
    if (!workspace) co_return agents;
    // Both sides are trimmed and lowered, so " WS-A " and "ws-a" match.
    const QString wanted = workspace->trimmed().toLower();
    QList<SupportAgent> kept;
    for (const SupportAgent &agent : agents)
        if (!agent.workspaceId || agent.workspaceId->trimmed().toLower() == wanted) kept.append(agent);
    co_return kept;
}

} // namespace kavelin::message
