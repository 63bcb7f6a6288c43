/*
 * Answers a reply-suggestion function, feedback and operator-action calls, and the owner's
 * automation controls from the server's in-memory tables. Installation seeds absent tables and
 * registers the handlers. A handler takes the caller from the bearer token, checks the caller's
 * agent rows, validates the body, and reads or writes tables before it answers JSON. The handlers
 * share state through those tables: the controls row an owner saves decides whether suggestions
 * are reported as disabled, and saved profiles give the rules their labels. Properties set on the
 * server override parts of this to play out failures, missing functions and held replies.
 */
#include "standin/rpc/support_ai_rpcs.h"

#include "standin/memory_tables.h"
#include "standin/rpc/row_values.h"
#include "standin/seed_workspace.h"
#include "standin/standin_server.h"

#include "runtime/ids/uuid.h"

#include <QStringList>
#include <QUrl>
#include <algorithm>

namespace standin {
namespace supportairpcs {

const QString kChat = QStringLiteral("chat");
// Serves both as the schema of the feedback and action tables and as the schema under which their
// two RPCs are registered, so changing it moves both together.
const QString kSchema = QStringLiteral("support_ai");
// This table and the two below are looked up in the public schema by conversation_id, and the
// first matching row is used for suggestions and scripted answers.
const QString kSuggestions = QStringLiteral("support_ai_suggestions");
const QString kScripted = QStringLiteral("support_ai_scripted_answers");
const QString kStatuses = QStringLiteral("country_yes_statuses");

// An empty first id matches nothing, not even another empty one, so a row that lacks the column is
// not found by a blank search. Case is ignored because the same uuid may be written in upper or
// lower case.
bool sameId(const QString &a, const QString &b) { return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0; }

// Scans the table in order and returns a copy of the first row whose `key` equals `id`, so the
// result stays usable after later writes to the table. Duplicates further down are ignored.
std::optional<Json> rowFor(StandinServer &server, const QString &table, const QString &schema, const char *key,
                           const QString &id) {
    // An absent table gives the same result as a table without a match, so callers need no
    // separate check before they ask.
    if (!server.tables().has(schema, table)) return std::nullopt;
    for (const Json &row : server.tableRows(table, schema))
        if (sameId(rows::rawText(row, key), id)) return row;
    return std::nullopt;
}

// The caller's user id; empty without a valid token.
QString callerOf(StandinServer &server, const Request &request) {
    // Claims are read after the token has verified. A refused token gives an empty id, which
    // isAgentOf and isOwnerCaller both turn into a refusal, so callers need no token check of
    // their own.
    Json claims;
    if (!server.verifyAccessToken(request.bearerToken(), &claims)) return {};
    return rows::rawText(claims, "sub");
}

// Membership is per workspace: one row must carry the user, the workspace and the active flag
// together. An inactive row does not end the search, so a second, active row for the same pair
// still grants access.
bool isAgentOf(StandinServer &server, const QString &userId, const QString &workspaceId) {
    if (userId.isEmpty() || !server.tables().has(kChat, QStringLiteral("agents"))) return false;
    for (const Json &agent : server.tableRows(QStringLiteral("agents"), kChat))
        if (sameId(rows::rawText(agent, "user_id"), userId) && sameId(rows::rawText(agent, "workspace_id"), workspaceId) &&
            rows::activeFlag(agent, "active"))
            return true;
    return false;
}

// Kept apart from the response because the same reason is worded in two ways: suggest answers
// plain JSON errors, while the RPCs answer in PostgREST's error form through rpcRefusal.
enum class Denial { none, badId, unknown, forbidden };

// The conversation the caller may act on, or why not.
Denial conversationFor(StandinServer &server, const Request &request, const QString &id, Json &conversation) {
    // The order decides which refusal is given: shape of the id first, then existence, then
    // rights. The workspace to check is known only from the row, so the lookup has to come before
    // the agent check.
    if (!uuid::isUuid(id)) return Denial::badId;
    const std::optional<Json> row = rowFor(server, QStringLiteral("conversations"), kChat, "id", id);
    if (!row) return Denial::unknown;
    if (!isAgentOf(server, callerOf(server, request), rows::rawText(*row, "workspace_id"))) return Denial::forbidden;
    // Filled on success alone; after any other result the caller's variable is unchanged and must
    // not be read as a conversation.
    conversation = *row;
    return Denial::none;
}

// Turns a denial into the RPC error, or nullopt when the handler may go on. Here an unknown
// conversation is a 400 with a raised-exception code, whereas suggest reports the same case as a
// 404.
std::optional<Response> rpcRefusal(Denial denial, const QString &id, const char *function) {
    switch (denial) {
    case Denial::none: return std::nullopt;
    case Denial::badId:
        return Response::postgrestError(400, QStringLiteral("22P02"), QStringLiteral("invalid input syntax for type uuid: \"%1\"").arg(id));
    case Denial::unknown: return Response::postgrestError(400, QStringLiteral("P0001"), QStringLiteral("CONVERSATION_NOT_FOUND"));
    case Denial::forbidden:
        return Response::postgrestError(403, QStringLiteral("42501"),
                                        QStringLiteral("permission denied for function %1").arg(QLatin1String(function)));
    }
    // Reached by no enumerator, since each case above returns; it gives the function a result on
    // every path the compiler can see.
    return std::nullopt;
}

// The parameters, exactly `expected`; else the schema cache's refusal.
std::optional<Response> exactParameters(const Request &request, const QStringList &expected, Json &params) {
    // A body that cannot be read or is not an object is refused here, so the handlers can treat
    // `params` as an object once this returns nullopt.
    const auto body = request.json();
    if (!body || !body->is_object()) return Response::postgrestError(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
    QStringList given;
    for (auto entry = body->begin(); entry != body->end(); ++entry) given.append(QString::fromStdString(entry.key()));
    // Both lists are sorted so that the order of the keys in the body does not matter. A missing
    // key and an extra one are refused alike: with `p_rules` expected, a body holding `p_rules`
    // and `p_x` gets a 404 that lists "p_rules, p_x", the names given and not the names wanted.
    given.sort();
    QStringList wanted = expected;
    wanted.sort();
    if (given != wanted)
        return Response::postgrestError(404, QStringLiteral("PGRST202"),
                                        QStringLiteral("Could not find the function %1(%2) in the schema cache")
                                            .arg(request.path.section(QLatin1Char('/'), -1), given.join(QStringLiteral(", "))));
    // Assigned last, so `params` is untouched when the call is refused. After success each
    // expected key is present, though its value may be null or of any type; the handlers check the
    // types themselves.
    params = *body;
    return std::nullopt;
}

// Declared ahead because suggest reads the controls row, while the definition stands further down
// with the other owner functions.
Json controlsRow(StandinServer &server);

// Passes through fixed stages: the held switch, mode, access to the conversation, a scripted
// answer, the failure switch, and last the stored suggestions with the disabled state. An earlier
// stage hides the later ones, so moving one changes which answer a test sees.
Response suggest(StandinServer &server, const Request &request) {
    namespace sw = support_ai_switches;
    // Comes before the body is looked at, so even a malformed call is held while the switch is on.
    if (server.property(sw::kHeld).toBool()) return Response::held();
    // A body that cannot be parsed becomes an empty object, which then fails the mode check below
    // and ends as a 400 rather than needing a branch of its own.
    const Json body = request.json().value_or(Json::object());
    const QString id = rows::rawText(body, "conversationId").trimmed();
    if (rows::rawText(body, "mode") != QLatin1String("suggest"))
        return Response::json(Json{{"error", "unsupported mode"}}, 400);
    Json conversation;
    switch (conversationFor(server, request, id, conversation)) {
    case Denial::none: break;
    case Denial::badId: return Response::json(Json{{"error", "invalid conversationId"}, {"code", "22P02"}}, 400);
    case Denial::unknown: return Response::json(Json{{"error", "conversation not found"}}, 404);
    case Denial::forbidden: return Response::json(Json{{"error", "forbidden"}}, 403);
    }
    // A scripted row for this conversation replaces the whole answer and wins over the failure
    // switch and the disabled state. It still sits behind the access checks, so a caller who is
    // not an agent of the workspace gets the 403 instead.
    if (const std::optional<Json> scripted = rowFor(server, kScripted, QStringLiteral("public"), "conversation_id", id)) {
        // Without an integer status the script answers 200, so a row that holds just a
        // conversation id and a body is enough. The delay below is likewise applied only when it
        // is an integer.
        const int status = json::member(*scripted, "status").is_number_integer() ? (*scripted)["status"].get<int>() : 200;
        Response response = Response::json(json::member(*scripted, "body"), status);
        const Json &delay = json::member(*scripted, "delay_micros");
        if (delay.is_number_integer()) response.withDelay(delay.get<qint64>());
        return response;
    }
    // Three values select a failure, and any other text falls through to the normal answer. The
    // "error" kind comes with status 200, so a client has to look into the body to notice it;
    // "status" has no body at all, and "detail" has both a 502 and a text.
    const QString failure = server.property(sw::kFailure).toString();
    if (failure == QLatin1String("error")) return Response::json(Json{{"error", "OpenAI quota exceeded"}}, 200);
    if (failure == QLatin1String("status")) return Response::empty(500);
    if (failure == QLatin1String("detail"))
        return Response::json(Json{{"error", "upstream"}, {"detail", "Le fournisseur IA ne répond pas"}}, 502);
    // A conversation without a stored row is still a success, with an empty list and a null member
    // id.
    const std::optional<Json> row = rowFor(server, kSuggestions, QStringLiteral("public"), "conversation_id", id);
    Json answer{{"suggestions", row ? json::member(*row, "suggestions") : Json::array()},
                {"disabled", false},
                {"disabledReason", nullptr},
                {"norvaneMemberId", row ? json::member(*row, "norvane_member_id") : Json(nullptr)}};
    // The owner's switches decide, unless a test names a reason itself.
    QString reason = server.property(sw::kDisabledReason).toString();
    const Json controls = controlsRow(server);
    // An empty controls object leaves the reason empty, so suggestions count as enabled when no
    // controls are stored. When a row exists, the provider mode is tested first: mode "disabled"
    // with the suggestion flag off gives PROVIDER_DISABLED. A flag that is missing or anything but
    // true counts as off.
    if (reason.isEmpty() && !controls.empty()) {
        if (rows::rawText(controls, "support_ai_provider_mode") == QLatin1String("disabled"))
            reason = QStringLiteral("PROVIDER_DISABLED");
        else if (json::member(controls, "support_ai_suggestion_enabled") != Json(true))
            reason = QStringLiteral("SUGGESTIONS_DISABLED");
    }
    // The suggestions already placed in the answer stay there; `disabled` and its reason are what
    // tell the client not to offer them.
    if (!reason.isEmpty()) {
        answer["disabled"] = true;
        answer["disabledReason"] = reason.toStdString();
    }
    return Response::json(answer);
}

// Creates the table empty when it is absent and leaves existing rows alone, so it can be called
// before each write.
void ensureTable(StandinServer &server, const QString &table, const QString &schema) {
    if (!server.tables().has(schema, table)) server.setTable(table, Json::array(), schema);
}

// Parameters, conversation and rating are checked in that order before anything is written, so a
// refused call leaves no row and does not create the feedback table.
Response addFeedback(StandinServer &server, const Request &request) {
    Json params;
    if (auto refusal = exactParameters(request,
                                       {QStringLiteral("p_conversation_id"), QStringLiteral("p_message_id"), QStringLiteral("p_job_id"),
                                        QStringLiteral("p_rating"), QStringLiteral("p_comment")},
                                       params))
        return *refusal;
    const QString id = rows::rawText(params, "p_conversation_id");
    Json conversation;
    if (auto refusal = rpcRefusal(conversationFor(server, request, id, conversation), id, "add_feedback_v1")) return *refusal;
    // Trimmed before the test, so a rating of spaces is refused like an empty one, and the trimmed
    // text is what gets stored.
    const QString rating = rows::rawText(params, "p_rating").trimmed();
    if (rating.isEmpty()) return Response::postgrestError(400, QStringLiteral("22023"), QStringLiteral("RATING_REQUIRED"));
    ensureTable(server, QStringLiteral("feedback"), kSchema);
    // The conversation id is taken from the stored row and not from the parameter, which keeps the
    // table's own spelling when the caller wrote the uuid in another case. The message id, job id
    // and comment are stored as given, null included, without a lookup.
    server.insertRow(QStringLiteral("feedback"),
                     Json{{"id", uuid::v4().toStdString()},
                          {"conversation_id", rows::rawText(conversation, "id").toStdString()},
                          {"message_id", json::member(params, "p_message_id")},
                          {"job_id", json::member(params, "p_job_id")},
                          {"rating", rating.toStdString()},
                          {"comment", json::member(params, "p_comment")},
                          {"user_id", callerOf(server, request).toStdString()}},
                     kSchema);
    return Response::json(Json{{"ok", true}});
}

// Stores each confirmed action as a row, then applies the effect of the two relance list keys to
// the status table. Other keys are accepted and recorded without a further effect.
Response recordAction(StandinServer &server, const Request &request) {
    Json params;
    if (auto refusal = exactParameters(request,
                                       {QStringLiteral("p_conversation_id"), QStringLiteral("p_action_key"), QStringLiteral("p_confirmed"),
                                        QStringLiteral("p_decision_note"), QStringLiteral("p_metadata")},
                                       params))
        return *refusal;
    const QString id = rows::rawText(params, "p_conversation_id");
    Json conversation;
    if (auto refusal = rpcRefusal(conversationFor(server, request, id, conversation), id, "record_operator_action_v1"))
        return *refusal;
    const QString key = rows::rawText(params, "p_action_key").trimmed();
    if (key.isEmpty()) return Response::postgrestError(400, QStringLiteral("22023"), QStringLiteral("ACTION_KEY_REQUIRED"));
    // Compared with the JSON value true, so the text "true", the number 1 and null are all refused
    // as unconfirmed.
    if (json::member(params, "p_confirmed") != Json(true))
        return Response::postgrestError(400, QStringLiteral("P0001"), QStringLiteral("CONFIRMATION_REQUIRED"));
    ensureTable(server, QStringLiteral("operator_actions"), kSchema);
    const QString conversationId = rows::rawText(conversation, "id");
    server.insertRow(QStringLiteral("operator_actions"),
                     Json{{"id", uuid::v4().toStdString()},
                          {"conversation_id", conversationId.toStdString()},
                          {"action_key", key.toStdString()},
                          {"confirmed", true},
                          {"decision_note", json::member(params, "p_decision_note")},
                          {"metadata", json::member(params, "p_metadata")},
                          {"user_id", callerOf(server, request).toStdString()}},
                     kSchema);
    // Both keys share one path and differ in the flag written: adding sets in_relance_list to
    // true, removing sets it to false.
    if (key == QLatin1String("add_to_relance_list") || key == QLatin1String("remove_from_relance_list")) {
        const bool inList = key == QLatin1String("add_to_relance_list");
        ensureTable(server, kStatuses, QStringLiteral("public"));
        // An update is tried first so that a conversation with a status row keeps its robot state
        // and message count, with just the list flag changed.
        const Json changed = server.updateRows(kStatuses, [&](const Json &row) {
            return sameId(rows::rawText(row, "conversation_id"), conversationId);
        }, Json{{"in_relance_list", inList}});
        // No row matched, so one is made with idle defaults. This also happens on a removal: the
        // conversation then gets a row that says false, and repeating the call updates that row
        // instead of adding another.
        if (changed.empty())
            server.insertRow(kStatuses, Json{{"id", uuid::v4().toStdString()},
                                             {"conversation_id", conversationId.toStdString()},
                                             {"robot_state", "idle"},
                                             {"manual_send_blocked", false},
                                             {"existing_sequence_message_count", 0},
                                             {"in_relance_list", inList}});
    }
    return Response::json(Json{{"ok", true}});
}


// ---- The owner's global automation controls and the WhatsApp inbound definitions ----

const QString kControls = QStringLiteral("owner_global_controls");
// Job rows may carry two extra keys, `due` and `stuck`, which controlsAnswer reads for its counts
// and strips from the jobs it shows.
const QString kJobs = QStringLiteral("country_yes_jobs");
const QString kProfiles = QStringLiteral("whatsapp_inbound_response_profiles");
const QString kRules = QStringLiteral("whatsapp_inbound_rules");

// The same rule as the principal-owner answer: the caller has an agent row of role "owner".
bool isOwnerCaller(StandinServer &server, const Request &request) {
    // Differs from isAgentOf in that no workspace is asked for: an owner row in any workspace is
    // enough. The role is trimmed and lowercased, so " Owner " matches too.
    const QString userId = callerOf(server, request);
    if (userId.isEmpty() || !server.tables().has(kChat, QStringLiteral("agents"))) return false;
    for (const Json &agent : server.tableRows(QStringLiteral("agents"), kChat))
        if (sameId(rows::rawText(agent, "user_id"), userId) && rows::rawText(agent, "role").trimmed().toLower() == QLatin1String("owner"))
            return true;
    return false;
}

Response ownerRefusal(const char *function) {
    return Response::postgrestError(403, QStringLiteral("42501"),
                                    QStringLiteral("permission denied for function %1").arg(QLatin1String(function)));
}

// Uses the same status and code as a parameter mismatch in exactParameters, so by code alone a
// client sees an absent function and a wrong signature as one case.
Response missingFunction(const char *function) {
    return Response::postgrestError(404, QStringLiteral("PGRST202"),
                                    QStringLiteral("Could not find the function public.%1 in the schema cache").arg(QLatin1String(function)));
}

// The first row of the table stands for the controls. An absent or empty table gives an empty
// object, which suggest tests for, and from which controlsAnswer produces false flags.
Json controlsRow(StandinServer &server) {
    if (!server.tables().has(QStringLiteral("public"), kControls)) return Json::object();
    const Json rowsNow = server.tableRows(kControls);
    return rowsNow.empty() ? Json::object() : rowsNow[0];
}

Json tableOrEmpty(StandinServer &server, const QString &table) {
    return server.tables().has(QStringLiteral("public"), table) ? server.tableRows(table) : Json::array();
}

// A missing or non-integer order counts as 0, which places such a definition before the seeded
// ones, whose orders start at 10.
qint64 sortOrderOf(const Json &row) {
    const Json &value = json::member(row, "sort_order");
    return value.is_number_integer() ? value.get<qint64>() : 0;
}

Json sortedBySortOrder(Json list) {
    // The stable sort keeps definitions of equal order as they stand in the table, which is the
    // order in which they were saved.
    std::stable_sort(list.begin(), list.end(), [](const Json &a, const Json &b) { return sortOrderOf(a) < sortOrderOf(b); });
    return list;
}

// The quick replies of the caller's workspaces, one per audience and shortcut.
Json quickReplyCatalog(StandinServer &server, const Request &request) {
    // Built from the rows in table order, so where two workspaces of the caller define the same
    // shortcut for the same channel, the earlier row is listed and the later one dropped.
    Json catalog = Json::array();
    if (!server.tables().has(kChat, QStringLiteral("quick_replies"))) return catalog;
    const QString userId = callerOf(server, request);
    QStringList seen;
    for (const Json &row : server.tableRows(QStringLiteral("quick_replies"), kChat)) {
        // Only an explicit false hides a reply; a row without is_active is listed.
        if (!isAgentOf(server, userId, rows::rawText(row, "workspace_id")) || json::member(row, "is_active") == Json(false)) continue;
        const QString channel = rows::rawText(row, "channel").trimmed().toLower();
        const QString shortcut = rows::rawText(row, "shortcut").trimmed();
        // The key ignores case and outer spaces: channel "WhatsApp" with shortcut " Merci " gives
        // "whatsapp::merci", so a later "merci" on that channel is a duplicate. The shortcut shown
        // keeps the case it was stored in.
        const QString key = channel + QStringLiteral("::") + shortcut.toLower();
        if (shortcut.isEmpty() || seen.contains(key)) continue;
        seen.append(key);
        const Json &media = json::member(row, "media");
        catalog.push_back(Json{{"id", json::member(row, "id")},
                               {"channel", channel.isEmpty() ? std::string("all") : channel.toStdString()},
                               {"shortcut", shortcut.toStdString()},
                               {"content_preview", rows::rawText(row, "content").left(120).toStdString()},
                               {"has_media", media.is_array() && !media.empty()}});
    }
    return catalog;
}

// The controls object every owner function answers. Some counts are given at the top level,
// the others only inside the debug block, as the hosted function does.
Json controlsAnswer(StandinServer &server, const Request &request) {
    namespace sw = support_ai_switches;
    // Read afresh on each call, so a handler that has just saved must write before it asks for
    // this answer.
    const Json row = controlsRow(server);
    // Counts as on only when the stored value is the JSON value true; missing, null and text
    // values all read as false.
    const auto flag = [&row](const char *key) { return json::member(row, key) == Json(true); };
    qint64 pending = 0, processing = 0, sent = 0, skipped = 0, failed = 0, due = 0, stuck = 0;
    Json recent = Json::array();
    const Json jobs = tableOrEmpty(server, kJobs);
    // Due jobs are a subset of the pending ones and stuck jobs a subset of the processing ones, so
    // neither adds to the total. The seeded 13 jobs give 5 sent, 2 failed, 2 skipped, 1 processing
    // and 3 pending, of which 2 are due. A status outside these five, such as "cancelled", enters
    // no count.
    for (const Json &job : jobs) {
        const QString status = rows::rawText(job, "status");
        if (status == QLatin1String("pending")) ++pending;
        if (status == QLatin1String("pending") && json::member(job, "due") == Json(true)) ++due;
        if (status == QLatin1String("processing")) ++processing;
        if (status == QLatin1String("processing") && json::member(job, "stuck") == Json(true)) ++stuck;
        if (status == QLatin1String("sent")) ++sent;
        if (status == QLatin1String("skipped")) ++skipped;
        if (status == QLatin1String("failed")) ++failed;
    }
    // Walks the table from its end, so the row added last comes first, and stops at 12. Of the 13
    // seeded jobs, those scheduled from 08:13 back to 08:02 are shown and the one at 08:01 is left
    // out.
    for (auto job = jobs.rbegin(); job != jobs.rend() && recent.size() < 12; ++job) {
        // Works on a copy, so removing the two counting keys does not touch the rows held in the
        // table.
        Json shown = *job;
        shown.erase("due");
        shown.erase("stuck");
        recent.push_back(shown);
    }
    const QString url = rows::rawText(row, "country_yes_worker_url").trimmed();
    // The sent count is text at the top level and a number in the debug counts, so "5" and 5 stand
    // for the same jobs. The queue counts as growing from the third due job on: the seed's 2 leave
    // it false. One stuck job is enough for the processing flag.
    Json answer{{"country_yes_enabled", flag("country_yes_enabled")},
                {"pending_country_yes_jobs", pending},
                {"country_yes_sent_jobs", QString::number(sent).toStdString()},
                {"country_yes_failed_jobs", failed},
                {"country_yes_worker_url", url.toStdString()},
                {"country_yes_worker_url_configured", !url.isEmpty()},
                {"country_yes_worker_token_configured", !rows::rawText(row, "country_yes_worker_token_masked").isEmpty()},
                {"country_yes_worker_token_masked", json::member(row, "country_yes_worker_token_masked")},
                {"country_yes_last_error", json::member(row, "country_yes_last_error")},
                {"country_yes_last_worker_reason", json::member(row, "country_yes_last_worker_reason")},
                {"country_yes_last_worker_status", json::member(row, "country_yes_last_worker_status")},
                {"country_yes_cron_active", flag("country_yes_cron_active")},
                {"country_yes_trigger_active", flag("country_yes_trigger_active")},
                {"country_yes_queue_growing", due > 2},
                {"country_yes_processing_stuck", stuck > 0},
                {"country_yes_debug",
                 Json{{"counts",
                       Json{{"country_yes_processing_jobs", processing},
                            {"country_yes_skipped_jobs", skipped},
                            {"country_yes_due_pending_jobs", due},
                            {"country_yes_stuck_processing_jobs", stuck},
                            {"country_yes_sent_jobs", sent}}},
                      {"recent_jobs", recent},
                      {"last_worker_response", json::member(row, "country_yes_last_worker_response")}}},
                {"internal_relance_debug", Json{{"counts", json::member(row, "internal_relance_counts")}}},
                {"support_ai_provider_mode", json::member(row, "support_ai_provider_mode")},
                {"support_ai_suggestion_enabled", flag("support_ai_suggestion_enabled")},
                {"support_ai_autopilot_enabled", flag("support_ai_autopilot_enabled")},
                {"support_ai_autopilot_delay_seconds", json::member(row, "support_ai_autopilot_delay_seconds")},
                {"whatsapp_inbound_response_profiles", sortedBySortOrder(tableOrEmpty(server, kProfiles))},
                {"whatsapp_inbound_rules", sortedBySortOrder(tableOrEmpty(server, kRules))}};
    // With the switch on, the key is absent altogether, which differs from the empty list that a
    // caller without quick replies receives.
    if (!server.property(sw::kOmitCatalog).toBool()) answer["whatsapp_quick_reply_catalog"] = quickReplyCatalog(server, request);
    return answer;
}

Response ownerControls(StandinServer &server, const Request &request) {
    if (!isOwnerCaller(server, request)) return ownerRefusal("owner_global_controls_v1");
    return Response::json(controlsAnswer(server, request));
}

// Empty is allowed, since that is how an owner clears the address. Otherwise it must parse
// strictly, use https and name a host, so an http address or a bare path is refused.
bool isHttpsOrEmpty(const QString &url) {
    if (url.isEmpty()) return true;
    const QUrl parsed(url, QUrl::StrictMode);
    return parsed.isValid() && parsed.scheme() == QLatin1String("https") && !parsed.host().isEmpty();
}

Response setOwnerControls(StandinServer &server, const Request &request) {
    // Rights come before the parameters, so a caller who is not an owner gets the 403 whatever the
    // body holds.
    if (!isOwnerCaller(server, request)) return ownerRefusal("owner_set_global_controls_v1");
    Json params;
    if (auto refusal = exactParameters(request,
                                       {QStringLiteral("p_country_yes_enabled"), QStringLiteral("p_cancel_pending_country_yes"),
                                        QStringLiteral("p_support_ai_provider_mode"), QStringLiteral("p_support_ai_suggestion_enabled"),
                                        QStringLiteral("p_support_ai_autopilot_enabled"),
                                        QStringLiteral("p_support_ai_autopilot_delay_seconds"), QStringLiteral("p_country_yes_worker_url")},
                                       params))
        return *refusal;
    // Normalised before the comparison and stored that way, so " Stub " is accepted and saved as
    // "stub". This matters to suggest, which compares the stored mode exactly.
    const QString mode = rows::rawText(params, "p_support_ai_provider_mode").trimmed().toLower();
    if (mode != QLatin1String("disabled") && mode != QLatin1String("stub") && mode != QLatin1String("openai"))
        return Response::postgrestError(400, QStringLiteral("22023"), QStringLiteral("INVALID_PROVIDER_MODE"));
    const QString url = rows::rawText(params, "p_country_yes_worker_url").trimmed();
    if (!isHttpsOrEmpty(url)) return Response::postgrestError(400, QStringLiteral("22023"), QStringLiteral("WORKER_URL_MUST_BE_HTTPS"));
    const Json &delay = json::member(params, "p_support_ai_autopilot_delay_seconds");
    // Mode "disabled" forces both the suggestion and the autopilot flag to false, whatever the
    // parameters say. Switching the mode back on later does not restore them; that save has to
    // send them as true again.
    const bool on = mode != QLatin1String("disabled");
    ensureTable(server, kControls, QStringLiteral("public"));
    // The switches take effect only for the JSON value true, and a delay that is not an integer
    // falls back to 300. Fields outside this patch, such as the masked token and the cron flags,
    // keep their stored values on an update.
    Json patch{{"country_yes_enabled", json::member(params, "p_country_yes_enabled") == Json(true)},
               {"support_ai_provider_mode", mode.toStdString()},
               {"support_ai_suggestion_enabled", on && json::member(params, "p_support_ai_suggestion_enabled") == Json(true)},
               {"support_ai_autopilot_enabled", on && json::member(params, "p_support_ai_autopilot_enabled") == Json(true)},
               {"support_ai_autopilot_delay_seconds", delay.is_number_integer() ? delay : Json(300)},
               {"country_yes_worker_url", url.toStdString()}};
    // The predicate matches every row, so an empty result means that the table holds none, and the
    // patch is inserted as the first row. The id is added just for that case, so an update cannot
    // replace the id the row already has.
    if (server.updateRows(kControls, [](const Json &) { return true; }, patch).empty()) {
        patch["id"] = uuid::v4().toStdString();
        server.insertRow(kControls, patch);
    }
    // Runs before the answer is built, so the counts in it already reflect the cancellation. On
    // the seeded jobs this cancels 3 and the answer then shows 0 pending and 0 due, because due is
    // counted among pending jobs alone.
    qint64 cancelled = 0;
    if (json::member(params, "p_cancel_pending_country_yes") == Json(true) && server.tables().has(QStringLiteral("public"), kJobs))
        cancelled = qint64(server.updateRows(kJobs, [](const Json &job) { return rows::rawText(job, "status") == QLatin1String("pending"); },
                                             Json{{"status", "cancelled"}, {"reason", "owner_cancelled"}})
                               .size());
    Json answer = controlsAnswer(server, request);
    answer["pending_country_yes_cancelled"] = cancelled;
    return Response::json(answer);
}

// Replaces a definition table by the saved list: a row keeps its id, a new one gets its own.
void replaceDefinitions(StandinServer &server, const QString &table, const Json &given) {
    ensureTable(server, table, QStringLiteral("public"));
    // All rows go before the new ones are added, so a definition missing from the list is deleted
    // by the save. Callers therefore finish their refusals first: nothing here can bring the old
    // rows back.
    server.deleteRows(table, [](const Json &) { return true; });
    for (const Json &item : given) {
        // Items that are not objects are dropped without an error, so the table can end up with
        // fewer rows than the list had items.
        if (!item.is_object()) continue;
        Json row = item;
        if (rows::rawText(row, "id").trimmed().isEmpty()) row["id"] = uuid::v4().toStdString();
        server.insertRow(table, row);
    }
}

// A saved definition's id, when given, must be one of the table's: a uuid.
std::optional<Response> badDefinitionId(const Json &list) {
    // Stops at the first malformed id and quotes it in the error. A missing or blank id passes,
    // because replaceDefinitions then assigns a new one.
    for (const Json &item : list) {
        const QString id = rows::rawText(item, "id").trimmed();
        if (!id.isEmpty() && !uuid::isUuid(id))
            return Response::postgrestError(400, QStringLiteral("22P02"), QStringLiteral("invalid input syntax for type uuid: \"%1\"").arg(id));
    }
    return std::nullopt;
}

// Works on its own copy of the rules and returns it, matching each rule's profile code against the
// profiles stored at that moment.
Json withProfileLabels(StandinServer &server, Json rules) {
    const Json profiles = tableOrEmpty(server, kProfiles);
    for (Json &rule : rules) {
        // Set to null first, so a label sent by the client does not survive: a rule whose code
        // matches no stored profile ends with null.
        rule["response_profile_label"] = nullptr;
        for (const Json &profile : profiles)
            if (rows::rawText(profile, "code") == rows::rawText(rule, "response_profile_code")) rule["response_profile_label"] = profile["label"];
    }
    return rules;
}

Response saveRouter(StandinServer &server, const Request &request) {
    namespace sw = support_ai_switches;
    // Tested before the caller's rights, as a function that does not exist has none to check; even
    // an owner gets the 404.
    if (server.property(sw::kRouterMissing).toBool()) return missingFunction("owner_save_whatsapp_inbound_router_v1");
    if (!isOwnerCaller(server, request) || server.property(sw::kSaveRefused).toBool())
        return ownerRefusal("owner_save_whatsapp_inbound_router_v1");
    Json params;
    if (auto refusal = exactParameters(request, {QStringLiteral("p_profiles"), QStringLiteral("p_rules")}, params)) return *refusal;
    if (!params["p_profiles"].is_array() || !params["p_rules"].is_array())
        return Response::postgrestError(400, QStringLiteral("22023"), QStringLiteral("PROFILES_AND_RULES_MUST_BE_ARRAYS"));
    // Both lists are checked before either table is replaced, so a bad id among the rules leaves
    // the stored profiles as they were.
    if (auto refusal = badDefinitionId(params["p_profiles"])) return *refusal;
    if (auto refusal = badDefinitionId(params["p_rules"])) return *refusal;
    // Profiles must be written before the rules, because withProfileLabels reads them from the
    // table. A rule that points at a profile created or renamed in this same save thus gets the
    // new label; in the other order it would get the old one or null.
    replaceDefinitions(server, kProfiles, params["p_profiles"]);
    replaceDefinitions(server, kRules, withProfileLabels(server, params["p_rules"]));
    return Response::json(controlsAnswer(server, request));
}

// Replaces the rules alone. Their labels come from the profiles already stored, which stay
// untouched, so a rule naming an unknown profile code is saved with a null label.
Response saveLegacyRules(StandinServer &server, const Request &request) {
    namespace sw = support_ai_switches;
    if (server.property(sw::kLegacyMissing).toBool()) return missingFunction("owner_save_whatsapp_inbound_rules_v1");
    if (!isOwnerCaller(server, request) || server.property(sw::kSaveRefused).toBool())
        return ownerRefusal("owner_save_whatsapp_inbound_rules_v1");
    Json params;
    if (auto refusal = exactParameters(request, {QStringLiteral("p_rules")}, params)) return *refusal;
    if (!params["p_rules"].is_array())
        return Response::postgrestError(400, QStringLiteral("22023"), QStringLiteral("RULES_MUST_BE_AN_ARRAY"));
    if (auto refusal = badDefinitionId(params["p_rules"])) return *refusal;
    replaceDefinitions(server, kRules, withProfileLabels(server, params["p_rules"]));
    return Response::json(controlsAnswer(server, request));
}

// The controls as a development run finds them: the country worker running with its queue and
// a dozen recent jobs, the internal AI on, and the inbound definitions of each kind.
void seedOwnerControls(StandinServer &server) {
    // Each of the four tables is tested on its own and filled just when it is absent, so data set
    // up beforehand is kept. A table that exists but is empty counts as present and stays empty.
    if (!server.tables().has(QStringLiteral("public"), kControls))
        server.setTable(kControls, Json::array({Json{{"id", uuid::v4().toStdString()},
                                                     {"country_yes_enabled", true},
                                                     {"support_ai_provider_mode", "stub"},
                                                     {"support_ai_suggestion_enabled", true},
                                                     {"support_ai_autopilot_enabled", false},
                                                     {"support_ai_autopilot_delay_seconds", 300},
                                                     {"country_yes_worker_url", "https://worker.kavelin.test/country-yes"},
                                                     {"country_yes_worker_token_masked", "kvw_••••••••3f9a"},
                                                     {"country_yes_cron_active", true},
                                                     {"country_yes_trigger_active", true},
                                                     {"country_yes_last_error", nullptr},
                                                     {"country_yes_last_worker_reason", "manifest_missing_for_country"},
                                                     {"country_yes_last_worker_status", "skipped"},
                                                     {"country_yes_last_worker_response", Json{{"ok", true}, {"processed", 3}}},
                                                     {"internal_relance_counts",
                                                      Json{{"pending_count", 4}, {"processing_count", 1}, {"sent_count", 27},
                                                           {"skipped_count", 2}, {"failed_count", 1}}}}}));
    if (!server.tables().has(QStringLiteral("public"), kJobs)) {
        struct SeedJob {
            const char *status;
            int attempts;
            const char *reason;
            bool due;
        };
        // Listed from oldest to newest, since controlsAnswer takes the end of the table as the
        // most recent. Changing the number of due entries matters: a third one would turn the
        // growing-queue flag on.
        static const SeedJob kJobsSeed[] = {
            {"sent", 1, "", false},     {"sent", 1, "", false},          {"failed", 3, "worker_timeout", false},
            {"sent", 1, "", false},     {"skipped", 0, "manual_sequence_already_sent", false},
            {"sent", 2, "", false},     {"failed", 3, "", false},        {"skipped", 0, "manifest_missing_for_country", false},
            {"processing", 1, "", false}, {"sent", 1, "", false},        {"pending", 0, "", true},
            {"pending", 0, "", false},  {"pending", 0, "", true},
        };
        Json jobs = Json::array();
        // Counts the jobs to give each its own minute, padded to two digits: the first is
        // scheduled at 08:01 and the thirteenth at 08:13.
        int n = 0;
        for (const SeedJob &job : kJobsSeed) {
            Json row{{"id", uuid::v4().toStdString()},
                     {"conversation_id", nullptr},
                     {"source_message_id", nullptr},
                     {"status", job.status},
                     {"attempts", job.attempts},
                     {"reason", job.reason},
                     {"scheduled_at", QStringLiteral("2026-01-01T08:%1:00Z").arg(++n, 2, 10, QLatin1Char('0')).toStdString()},
                     {"processed_at", nullptr},
                     {"error_text", nullptr},
                     {"due", job.due}};
            // A failure whose reason only its result carries.
            if (QLatin1String(job.status) == QLatin1String("failed") && job.reason[0] == '\0') row["result"] = Json{{"reason", "http_502"}};
            jobs.push_back(row);
        }
        server.setTable(kJobs, jobs);
    }
    // The codes are what the rules below refer to. One profile is inactive and two actions need a
    // config with shortcut and channel, so both states and both shapes of config are there from
    // the start.
    if (!server.tables().has(QStringLiteral("public"), kProfiles))
        server.setTable(kProfiles, Json::array({
            Json{{"id", uuid::v4().toStdString()}, {"code", "country_sequence"}, {"label", "Séquentiel par pays"},
                 {"description", "Envoie la séquence du pays du client."}, {"action_kind", "country_sequence"},
                 {"config", Json::object()}, {"is_active", true}, {"sort_order", 10}},
            Json{{"id", uuid::v4().toStdString()}, {"code", "merci_quick_reply"}, {"label", "Réponse rapide : merci"},
                 {"description", nullptr}, {"action_kind", "quick_reply_shortcut"},
                 {"config", Json{{"shortcut", "merci"}, {"channel", "all"}}}, {"is_active", true}, {"sort_order", 20}},
            Json{{"id", uuid::v4().toStdString()}, {"code", "livraison_quick_reply"}, {"label", "Réponse rapide : livraison"},
                 {"description", nullptr}, {"action_kind", "quick_reply_shortcut"},
                 {"config", Json{{"shortcut", "livraison"}, {"channel", "visitors"}}}, {"is_active", false}, {"sort_order", 30}},
            Json{{"id", uuid::v4().toStdString()}, {"code", "noop"}, {"label", "Aucune action"}, {"description", nullptr},
                 {"action_kind", "noop"}, {"config", Json::object()}, {"is_active", true}, {"sort_order", 40}}}));
    // These rows are stored directly and do not pass through withProfileLabels, so each code and
    // label written here has to agree with a profile above by hand.
    if (!server.tables().has(QStringLiteral("public"), kRules))
        server.setTable(kRules, Json::array({
            Json{{"id", uuid::v4().toStdString()}, {"code", "yes_default"}, {"label", "Réponse OUI"}, {"trigger_value", "OUI"},
                 {"match_scope", "button_or_text"}, {"response_profile_code", "country_sequence"},
                 {"response_profile_label", "Séquentiel par pays"}, {"is_active", true}, {"sort_order", 10},
                 {"channel", "whatsapp"}, {"metadata", Json::object()}},
            Json{{"id", uuid::v4().toStdString()}, {"code", "merci_button"}, {"label", "Bouton Merci"}, {"trigger_value", "Merci"},
                 {"match_scope", "button_only"}, {"response_profile_code", "merci_quick_reply"},
                 {"response_profile_label", "Réponse rapide : merci"}, {"is_active", true}, {"sort_order", 20},
                 {"channel", "whatsapp"}, {"metadata", Json::object()}}}));
}

// Three replies in the name of the workspace's first agent, for each seeded conversation.
void seedSuggestions(StandinServer &server) {
    Json rowsOut = Json::array();
    // Read in place: nothing is written before the last row is made.
    const std::vector<Json> &conversations = server.tables().view(kChat, QStringLiteral("conversations"));
    const std::vector<Json> &agents = server.tables().view(kChat, QStringLiteral("agents"));
    for (const Json &conversation : conversations) {
        const QString workspace = rows::rawText(conversation, "workspace_id");
        Json member = nullptr;
        // The first agent row of the workspace is taken whether it is active or not. Without one
        // the member id stays null and the suggestions are still made.
        for (const Json &agent : agents)
            if (sameId(rows::rawText(agent, "workspace_id"), workspace)) {
                member = rows::rawText(agent, "id").toStdString();
                break;
            }
        QString name = rows::rawText(conversation, "contact_name").trimmed();
        if (name.isEmpty()) name = QStringLiteral("et merci");
        rowsOut.push_back(Json{
            {"id", uuid::v4().toStdString()},
            {"conversation_id", rows::rawText(conversation, "id").toStdString()},
            {"norvane_member_id", member},
            {"suggestions",
             Json::array({(QStringLiteral("Bonjour ") + name +
                           QStringLiteral(", merci pour votre message. Je vérifie votre commande et je reviens vers vous."))
                              .toStdString(),
                          "Pouvez-vous me confirmer votre pays et votre ville de livraison ?",
                          "Le paiement se fait à la livraison. Souhaitez-vous que je réserve votre article dès maintenant ?"})}});
    }
    // Written even when there are no conversations. The table then exists, empty, and
    // installSupportAiRpcs will not seed it again.
    server.setTable(kSuggestions, rowsOut);
}

} // namespace supportairpcs

namespace support_ai_seed {

// Gives one conversation a status row: the first on the WhatsApp channel in the chosen workspace.
// When none matches, the table is not created, and recordAction makes it at the first relance
// change.
void seedRobotStatus(StandinServer &server) {
    namespace s = supportairpcs;
    // An existing status table is left as it is. Without a conversations table nothing is done, so
    // the call has an effect only once the conversations are in place.
    if (server.tables().has(QStringLiteral("public"), s::kStatuses) || !server.tables().has(s::kChat, QStringLiteral("conversations")))
        return;
    for (const Json &conversation : server.tables().view(s::kChat, QStringLiteral("conversations"))) {
        if (rows::rawText(conversation, "workspace_id") != QLatin1String(seed_workspace::kBoutiqueDouala) ||
            rows::rawText(conversation, "channel") != QLatin1String("whatsapp"))
            continue;
        // Taken before the write, which ends the rows read in place.
        const std::string conversationId = rows::rawText(conversation, "id").toStdString();
        // The control message id is freshly generated and does not point at a stored message.
        server.setTable(s::kStatuses, Json::array({Json{{"id", uuid::v4().toStdString()},
                                                        {"conversation_id", conversationId},
                                                        {"robot_state", "sent"},
                                                        {"manual_send_blocked", false},
                                                        {"existing_sequence_message_count", 4},
                                                        {"latest_control_kind", "OUI"},
                                                        {"latest_control_message_id", uuid::v4().toStdString()},
                                                        {"in_relance_list", true},
                                                        {"relance_active_for_contact", true},
                                                        {"relance_reason", "Paiement à confirmer"}}}));
        // Ends after the first match. The loop must not go on in any case, because setTable has
        // ended the rows it was reading in place.
        return;
    }
}

} // namespace support_ai_seed

// Call this once the conversations and agents are in place: the suggestions are derived from them
// here, and a conversation added later gets no seeded row.
void installSupportAiRpcs(StandinServer &server) {
    namespace s = supportairpcs;
    if (!server.tables().has(QStringLiteral("public"), s::kSuggestions)) s::seedSuggestions(server);
    s::seedOwnerControls(server);
    // The handlers copy this plain pointer and run long after this function has returned, so the
    // server must outlive each call to them.
    StandinServer *self = &server;
    server.onFunction(QStringLiteral("norvane-support-ai"), [self](const Request &r) { return s::suggest(*self, r); });
    // This RPC and the next are registered under the support_ai schema, while the owner functions
    // below pass no schema and take the default, so a client has to address the two groups
    // differently.
    server.onRpc(QStringLiteral("add_feedback_v1"), [self](const Request &r) { return s::addFeedback(*self, r); }, s::kSchema);
    server.onRpc(QStringLiteral("record_operator_action_v1"), [self](const Request &r) { return s::recordAction(*self, r); },
                 s::kSchema);
    server.onRpc(QStringLiteral("owner_global_controls_v1"), [self](const Request &r) { return s::ownerControls(*self, r); });
    server.onRpc(QStringLiteral("owner_set_global_controls_v1"), [self](const Request &r) { return s::setOwnerControls(*self, r); });
    server.onRpc(QStringLiteral("owner_save_whatsapp_inbound_router_v1"), [self](const Request &r) { return s::saveRouter(*self, r); });
    server.onRpc(QStringLiteral("owner_save_whatsapp_inbound_rules_v1"),
                 [self](const Request &r) { return s::saveLegacyRules(*self, r); });
}

} // namespace standin
