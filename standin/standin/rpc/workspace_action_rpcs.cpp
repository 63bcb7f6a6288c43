/*
 * Answers a chat workspace's actions out of in-memory tables, through one edge function that picks
 * its action from the body's `mode` and through RPCs that take `p_` parameters. Each request's
 * bearer token is first resolved to a Caller by way of the `agents` rows; where the action
 * concerns a conversation, that is then looked up inside the same workspace, and rows are patched
 * only after that. The handlers keep no state of their own, so what one call writes to the chat
 * tables is what the next one reads. The edge function tells most refusals in an {ok:false} body,
 * while the RPCs refuse a bad workspace id or caller in PostgREST's error shape. Registered
 * handlers hold a plain pointer to the server and are valid only while it lives.
 */
#include "standin/rpc/workspace_action_rpcs.h"

#include "standin/memory_tables.h"
#include "standin/rpc/queue_rpcs.h"
#include "standin/rpc/quick_reply_rpcs.h"
#include "standin/standin_server.h"
#include "standin/row_values.h"

#include "runtime/ids/uuid.h"
#include "runtime/time/instant.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <optional>

namespace standin {
namespace workspaceactionrpcs {

// The schema handed to the table reads and writes below. Some RPCs are registered under it too;
// the others leave that argument out.
const QString kChat = QStringLiteral("chat");

// Reads a member as trimmed text, so that an id compares the same whether it is held as a string
// or an integer: 42 gives "42" and true gives "true". Null, fractional numbers, arrays and objects
// give an empty string, which callers take as "not given".
QString text(const Json &row, const char *key) {
    const Json &value = json::member(row, key);
    if (value.is_string()) return json::string(value).trimmed();
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    return {};
}

// Takes a JSON boolean or a string. A string other than "true" in any letter case is false, "1"
// and the empty string included; the fallback serves only the remaining types, such as null or a
// number.
bool flag(const Json &row, const char *key, bool fallback) {
    const Json &value = json::member(row, key);
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_string()) return json::string(value).trimmed().toLower() == QLatin1String("true");
    return fallback;
}

// An empty value equals nothing, not even another empty one. Without that, a request lacking an id
// would match the first row whose own id is missing. Letter case is ignored because the same UUID
// may be written either way.
bool same(const QString &a, const QString &b) { return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0; }

// The table's rows as they are now, without a copy: a write meanwhile copies them for the table.
TableRows rows(StandinServer &server, const char *table) {
    return server.tables().sharedRows(kChat, QString::fromLatin1(table));
}

// Entries that are not strings are dropped, and a `label_ids` that is not an array counts as no
// labels. The ids keep their stored letter case, so comparisons with them have to ignore case.
QStringList labelIdsOf(const Json &conversation) {
    QStringList ids;
    const Json &list = json::member(conversation, "label_ids");
    if (list.is_array())
        for (const Json &id : list)
            if (id.is_string()) ids.append(json::string(id).trimmed());
    return ids;
}

bool isManagerRole(const QString &role) {
    const QString r = role.toLower();
    return r == QLatin1String("supervisor") || r == QLatin1String("admin") || r == QLatin1String("owner");
}

// Who calls, in which workspace: the caller's active agent rows there.
struct Caller {
    // The token's `sub` claim, matched against `user_id` of the agent rows.
    QString userId;
    // Lower-cased, and written in that form to the rows this caller inserts.
    QString workspaceId;
    QString agentId; // the first of the caller's agent rows
    // True as soon as one of the caller's active rows has a manager role, which need not be the
    // row `agentId` names.
    bool manager = false;
};

// `notAgent` also serves, through rpcRefusal, for other cases that must look like a missing right,
// such as a conversation outside the workspace.
enum class Denial { none, unauthorized, notAgent };

// Verifies the token, then walks the agent rows of that user in that workspace. A user may have
// several: with a first row of role "agent" and a second of role "admin", `agentId` comes from the
// first and `manager` is true. `userId` and `workspaceId` are already filled when the answer is
// `notAgent`, so `caller` may be relied on only after `Denial::none`.
Denial resolveCaller(StandinServer &server, const Request &request, const QString &workspaceId, Caller &caller) {
    Json claims;
    if (!server.verifyAccessToken(request.bearerToken(), &claims)) return Denial::unauthorized;
    caller.userId = text(claims, "sub");
    caller.workspaceId = workspaceId.toLower();
    for (const Json &agent : rows(server, "agents")) {
        // A token without `sub` leaves `userId` empty, and same() then matches no row, so the
        // caller ends as `notAgent`.
        if (!same(text(agent, "user_id"), caller.userId) || !same(text(agent, "workspace_id"), workspaceId)) continue;
        // A row without an `active` column counts as active. Any text in `archived_at` rules the
        // row out, even if `active` is still true.
        if (!flag(agent, "active", true) || !text(agent, "archived_at").isEmpty()) continue;
        if (caller.agentId.isEmpty()) caller.agentId = text(agent, "id");
        caller.manager = caller.manager || isManagerRole(text(agent, "role"));
    }
    return caller.agentId.isEmpty() ? Denial::notAgent : Denial::none;
}

// Gives a copy of the row, so a handler can patch the table and still read the values from before.
// A malformed id, an unknown one and one from another workspace all give the same empty result,
// which keeps callers from learning that a conversation exists elsewhere.
std::optional<Json> conversationOf(StandinServer &server, const QString &workspaceId, const QString &conversationId) {
    if (!uuid::isUuid(conversationId)) return std::nullopt;
    for (const Json &row : rows(server, "conversations"))
        if (same(text(row, "id"), conversationId) && same(text(row, "workspace_id"), workspaceId)) return row;
    return std::nullopt;
}

// Searches by the row's own id and returns inactive and archived agents too; a caller that needs
// an active one has to test `active` itself.
std::optional<Json> agentOf(StandinServer &server, const QString &workspaceId, const QString &agentId) {
    for (const Json &agent : rows(server, "agents"))
        if (same(text(agent, "id"), agentId) && same(text(agent, "workspace_id"), workspaceId)) return agent;
    return std::nullopt;
}

// Searches by `profile_id`, which is the id agentAnswer gives out as `agent_id` for agents with a
// profile. If two rows of a workspace carry the same profile, the first wins.
std::optional<Json> agentByProfile(StandinServer &server, const QString &workspaceId, const QString &profileId) {
    for (const Json &agent : rows(server, "agents"))
        if (same(text(agent, "profile_id"), profileId) && same(text(agent, "workspace_id"), workspaceId)) return agent;
    return std::nullopt;
}

// Keeps the value's JSON type, which text() would flatten into a string, so numbers stay numbers
// in answers and in stored rows.
Json nullable(const Json &row, const char *key) {
    const Json &value = json::member(row, key);
    return value.is_null() ? Json() : value;
}

// The agent row the client reads: a profile of the identity service when the stored row has a
// profile id (its agent id is that profile id, no member id), else a legacy member.
Json agentAnswer(StandinServer &server, const Json &agent) {
    const QString id = text(agent, "id");
    const QString profile = text(agent, "profile_id");
    const QString role = text(agent, "role");
    const bool active = flag(agent, "active", true);
    // Load is counted by the agent row's id, since that is what `assigned_agent_id` stores even
    // for agents with a profile. Each call walks the whole conversations table, so listing agents
    // costs agents times conversations.
    qint64 open = 0, pending = 0, customerLast = 0;
    for (const Json &row : rows(server, "conversations")) {
        if (!same(text(row, "assigned_agent_id"), id)) continue;
        const QString status = text(row, "status").toLower();
        if (status == QLatin1String("open")) ++open;
        if (status == QLatin1String("pending")) ++pending;
        // Counted whatever the status: a closed conversation whose last message is the customer's
        // adds here, but to neither `open` nor `pending`.
        if (flag(row, "last_message_from_customer", false)) ++customerLast;
    }
    // Columns a row lacks get defaults: the shift follows `active`, `tovardine_access_enabled` is
    // granted to owners, and the two membership flags are on. An active agent without
    // `is_on_shift` is therefore shown as on shift.
    Json answer{{"agent_id", profile.isEmpty() ? id.toStdString() : profile.toStdString()},
                {"identity_kind", profile.isEmpty() ? "legacy_member" : "uid_profile"},
                {"display_name", nullable(agent, "display_name")},
                {"user_uid", nullable(agent, "user_id")},
                {"badge_text", nullable(agent, "badge_text")},
                {"badge_color", nullable(agent, "badge_color")},
                {"email_masked", nullable(agent, "email_masked")},
                {"role_code", role.isEmpty() ? Json() : Json(role)},
                {"is_owner", role.toLower() == QLatin1String("owner")},
                {"is_active", active},
                {"membership_active", flag(agent, "membership_active", true)},
                {"zephyrel_active", flag(agent, "zephyrel_active", true)},
                {"is_on_shift", flag(agent, "is_on_shift", active)},
                {"tovardine_access_enabled", flag(agent, "tovardine_access_enabled", role.toLower() == QLatin1String("owner"))},
                {"archived_at", nullable(agent, "archived_at")},
                {"assigned_open_count", open},
                {"assigned_pending_count", pending},
                {"assigned_customer_last_count", customerLast}};
    if (profile.isEmpty()) answer["member_id"] = id.toStdString();
    else answer["profile_id"] = profile.toStdString();
    // Unlike the fields above, which are present even when null, these are left out of the answer
    // when the row has no value for them.
    for (const char *key : {"profile_revision", "public_name_revision", "profile_status", "bill_ref", "avatar_url"})
        if (!nullable(agent, key).is_null()) answer[key] = nullable(agent, key);
    return answer;
}

// Seeded labels the workspace keeps but may not change from the labels page.
bool lockedLabel(const QString &id) { return same(id, QStringLiteral("5b1e0c1a-0000-4000-8000-000000000007")); }

// Stored values win over the defaults, including a stored `can_edit` over the one worked out from
// lockedLabel. Without a count the `conversation_count` key is absent, while a count of zero is
// sent as 0.
Json labelAnswer(const Json &label, std::optional<qint64> count = std::nullopt) {
    Json answer{{"label_id", nullable(label, "id")},
                {"name", nullable(label, "name")},
                {"color", nullable(label, "color")},
                {"group_name", hasValue(label, "group_name") ? label["group_name"] : Json("Workspace")},
                {"source", hasValue(label, "source") ? label["source"] : Json("workspace")},
                {"can_edit", hasValue(label, "can_edit") ? label["can_edit"] : Json(!lockedLabel(text(label, "id")))}};
    if (count) answer["conversation_count"] = *count;
    return answer;
}

// Lists the workspace's labels in table order. A count is the number of the workspace's
// conversations carrying the label, not of its uses: conversations labelled [A], [A, B] and []
// give A 2 and B 1, and an id listed twice in one conversation still counts once.
Json workspaceLabels(StandinServer &server, const QString &workspaceId, bool withCounts) {
    // Taken once, ahead of the loop, so that every label is counted against the same rows.
    const TableRows conversations = rows(server, "conversations");
    Json labels = Json::array();
    for (const Json &label : rows(server, "labels")) {
        if (!same(text(label, "workspace_id"), workspaceId)) continue;
        std::optional<qint64> count;
        if (withCounts) {
            // Makes the optional hold a value, so that a label no conversation uses answers 0
            // instead of going without the field.
            count = 0;
            const QString id = text(label, "id");
            for (const Json &row : conversations)
                if (same(text(row, "workspace_id"), workspaceId) && labelIdsOf(row).contains(id, Qt::CaseInsensitive))
                    ++*count;
        }
        labels.push_back(labelAnswer(label, count));
    }
    return labels;
}

// The shared catalogue's labels, beside the workspace's own ("Urgent" is hidden by the
// workspace's label of that name where it has one). The Queue Delay and Queue Payment labels are
// named by the ids the follow-up functions put on the workspace's conversations; once made,
// their row is listed among `listed` and not a second time here.
Json catalogueLabels(const QString &workspaceId, const Json &listed) {
    // The ids already listed, lower-cased on both sides of the test. Only ids are compared: a
    // workspace label that shares a name with an entry below but not its id does not remove that
    // entry here.
    QSet<QString> known;
    for (const Json &label : listed) known.insert(text(label, "label_id").toLower());
    const auto entry = [](const QString &id, const char *name, const char *color, const char *group) {
        return Json{{"label_id", id}, {"name", name},      {"color", color},
                    {"group_name", group}, {"source", "kavelin"}, {"can_edit", false}};
    };
    Json labels = Json::array();
    // The two queue ids are computed from the workspace id and the exact label name, so changing
    // either name here would part the entry from the id already put on conversations.
    for (const Json &label : {entry(queue_rpcs::queueLabelId(workspaceId, QStringLiteral("Queue Delay")), "Queue Delay", "#F97316", "Suivi"),
                              entry(queue_rpcs::queueLabelId(workspaceId, QStringLiteral("Queue Payment")), "Queue Payment", "#22C55E", "Suivi"),
                              entry(QStringLiteral("9c0a7e10-0000-4000-8000-00000000c003"), "urgent ", "#F43F5E", "Kavelin")})
        if (!known.contains(text(label, "label_id").toLower())) labels.push_back(label);
    return labels;
}

// The shared catalogue's labels that "labels_list" offers beside the workspace's own.
Json listedCatalogueLabels() {
    const auto entry = [](const char *id, const char *name, const char *color, const char *group) {
        return Json{{"label_id", id}, {"name", name}, {"color", color}, {"group_name", group}, {"source", "kavelin"}, {"can_edit", false}};
    };
    // The entries carry no `conversation_count`; "labels_list" adds it for the workspace being
    // asked about.
    return Json::array({entry("9c0a7e10-0000-4000-8000-00000000c101", "Prospect chaud", "#F97316", "Parcours client"),
                        entry("9c0a7e10-0000-4000-8000-00000000c102", "Rappel client", "#6366F1", "Parcours client"),
                        entry("9c0a7e10-0000-4000-8000-00000000c103", "Réclamation", "#EC4899", "Service après-vente")});
}

// Lays the extra fields over {"ok": true}; a key `ok` among them would replace the true.
Json ok(Json extra = Json::object()) {
    Json answer{{"ok", true}};
    for (auto it = extra.begin(); it != extra.end(); ++it) answer[it.key()] = it.value();
    return answer;
}

// A refusal told in the body alone, with no status passed. Refusals that need 401, 403 or 405
// build their response themselves.
Response refused(const char *error) { return Response::json(Json{{"ok", false}, {"error", error}}); }

// Reads the server's clock and not the system's, so stamps written here agree with the WhatsApp
// window, which is measured on the same clock.
QString now(StandinServer &server) { return server.clock().now().toIsoUtc(); }

// One conversation's change, raising its row change.
void patchConversation(StandinServer &server, const QString &conversationId, const Json &patch) {
    // Matches on the id alone. Whether the conversation belongs to the caller's workspace must be
    // settled beforehand, as conversationMode and conversationRpc do through conversationOf.
    server.updateRows(
        QStringLiteral("conversations"), [&](const Json &row) { return same(text(row, "id"), conversationId); }, patch,
        kChat);
}

// Six hex digits after a hash: "#F97316" passes, "#FFF" and "F97316" do not. Being static, the
// pattern is compiled once.
const QRegularExpression &colorPattern() {
    static const QRegularExpression pattern(QStringLiteral("^#[0-9A-Fa-f]{6}$"));
    return pattern;
}

// Handles the modes that act on one conversation. The lookup comes first, so each branch can count
// on a conversation of the caller's workspace; it also means that an unknown mode answers
// "unsupported_mode" only when the conversation exists, and "conversation_not_found" otherwise.
Response conversationMode(StandinServer &server, const Caller &caller, const QString &mode, const Json &body) {
    const QString conversationId = text(body, "conversation_id");
    const std::optional<Json> conversation = conversationOf(server, caller.workspaceId, conversationId);
    if (!conversation) return refused("conversation_not_found");
    // The modes behind `can_archive`, `can_block` and `can_delete_request` in the "capabilities"
    // answer. The two have to change together, or the client would offer actions that are refused
    // here.
    const QStringList managerModes = {QStringLiteral("block_whatsapp_number"), QStringLiteral("unblock_whatsapp_number"),
                                      QStringLiteral("archive_conversation"), QStringLiteral("unarchive_conversation"),
                                      QStringLiteral("delete_conversation_request")};
    if (managerModes.contains(mode) && !caller.manager) return Response::json(Json{{"ok", false}, {"error", "forbidden"}}, 403);

    // Assigns the conversation to the caller. The agent row's id and its profile id are written
    // side by side; the profile is null for a legacy member.
    if (mode == QLatin1String("take_conversation")) {
        const std::optional<Json> mine = agentOf(server, caller.workspaceId, caller.agentId);
        patchConversation(server, conversationId,
                          Json{{"assigned_agent_id", caller.agentId.toStdString()},
                               {"assigned_profile_id", mine ? nullable(*mine, "profile_id") : Json()},
                               {"assigned_at", now(server).toStdString()}});
        // Built after the patch, so the open, pending and customer-last counts already take in the
        // conversation just assigned.
        return Response::json(ok(Json{{"agent", agentAnswer(server, *mine)}}));
    }
    if (mode == QLatin1String("assign_conversation")) {
        const std::optional<Json> agent = agentOf(server, caller.workspaceId, text(body, "agent_id"));
        // An inactive agent gets the same answer as an unknown one.
        if (!agent || !flag(*agent, "active", true)) return refused("agent_not_found");
        // The profile is cleared so that one left by an earlier assignment does not stay beside
        // the new agent.
        patchConversation(server, conversationId,
                          Json{{"assigned_agent_id", text(*agent, "id").toStdString()},
                               {"assigned_profile_id", Json()},
                               {"assigned_at", now(server).toStdString()}});
        return Response::json(ok());
    }
    if (mode == QLatin1String("unassign_conversation")) {
        patchConversation(server, conversationId,
                          Json{{"assigned_agent_id", Json()}, {"assigned_profile_id", Json()}, {"assigned_at", Json()}});
        return Response::json(ok());
    }
    // Succeeds without touching a row, but only after the conversation lookup above has passed.
    if (mode == QLatin1String("purge_conversation_cache")) return Response::json(ok());
    if (mode == QLatin1String("block_whatsapp_number") || mode == QLatin1String("unblock_whatsapp_number")) {
        if (text(*conversation, "channel").toLower() != QLatin1String("whatsapp")) return refused("not_whatsapp");
        const bool block = mode == QLatin1String("block_whatsapp_number");
        // Unblocking also empties `blocked_reason`, so no reason lingers on a number that is no
        // longer blocked.
        patchConversation(server, conversationId,
                          Json{{"is_blocked", block}, {"blocked_reason", block ? Json("manual_block") : Json()}});
        return Response::json(ok());
    }
    if (mode == QLatin1String("archive_conversation") || mode == QLatin1String("unarchive_conversation")) {
        const bool archive = mode == QLatin1String("archive_conversation");
        // The status moves with the flag, as the support archive does: the "open" list filters on it.
        const char *status = archive ? "closed" : "open";
        // Each fact is stored under two names, and both are written so that readers of either see
        // the same state. The status from before is not kept: a "pending" conversation that is
        // archived and then unarchived comes back as "open".
        patchConversation(server, conversationId,
                          Json{{"archived", archive}, {"is_archived", archive}, {"status", status}, {"conversation_status", status}});
        return Response::json(ok());
    }
    if (mode == QLatin1String("delete_conversation_request")) {
        // Only the JSON boolean true confirms. The string "true", which flag() would accept
        // elsewhere, is refused here. The request itself removes no row; it stamps one.
        if (json::member(body, "confirm") != Json(true)) return refused("confirmation_required");
        // Stamped no earlier than its last message: only a newer message brings it back.
        QString asked = now(server);
        const QString last = text(*conversation, "last_message_at");
        // Compared as instants, because two texts may differ in offset or precision and still name
        // the same moment. A text without an offset is read as UTC. If either one cannot be
        // parsed, the clock's time stands.
        const auto askedAt = Instant::parseIso8601(asked, Instant::MissingOffset::utc);
        const auto lastAt = Instant::parseIso8601(last, Instant::MissingOffset::utc);
        // With the clock at 10:00:00 and a last message at 10:00:05, the stamp becomes 10:00:05;
        // with a last message at 09:59:00 it stays 10:00:00.
        if (askedAt && lastAt && *askedAt < *lastAt) asked = last;
        patchConversation(server, conversationId, Json{{"deletion_requested_at", asked.toStdString()}});
        return Response::json(ok());
    }
    // Both modes end in the same answer: "get" lists the stored ids, "set" replaces them first and
    // lists the new ones.
    if (mode == QLatin1String("conversation_labels_set") || mode == QLatin1String("conversation_labels_get")) {
        QStringList ids = labelIdsOf(*conversation);
        if (mode == QLatin1String("conversation_labels_set")) {
            const Json &wanted = json::member(body, "label_ids");
            // An empty array is accepted and takes all labels off; a missing or differently typed
            // `label_ids` is refused, so that a malformed request cannot clear them.
            if (!wanted.is_array()) return refused("label_ids_required");
            // Only labels of the caller's workspace may be set. Lower-casing both sides lets the
            // set lookup ignore letter case.
            QSet<QString> known;
            for (const Json &label : rows(server, "labels"))
                if (same(text(label, "workspace_id"), caller.workspaceId)) known.insert(text(label, "id").toLower());
            ids.clear();
            for (const Json &id : wanted) {
                const QString label = id.is_string() ? json::string(id).trimmed().toLower() : QString();
                // Every id is checked before anything is written, so one unknown id refuses the
                // request and leaves the conversation as it was. An entry that is not a string has
                // become an empty id and is refused the same way.
                if (!known.contains(label)) return refused("label_not_found");
                // Repeats are dropped and the first position is kept: ["B", "A", "b"] is stored as
                // ["b", "a"].
                if (!ids.contains(label)) ids.append(label);
            }
            patchConversation(server, conversationId, Json{{"label_ids", Json(ids)}});
        }
        // The answer follows the order of the conversation's ids, not of the table, and an id
        // without a label row is left out of it.
        Json labels = Json::array();
        for (const QString &id : ids)
            for (const Json &label : rows(server, "labels"))
                if (same(text(label, "id"), id)) labels.push_back(labelAnswer(label));
        return Response::json(ok(Json{{"labels", labels}}));
    }
    return refused("unsupported_mode");
}

// A reply of the Kavelin catalogue (`can_edit` false) is never written from a workspace.
bool lockedQuickReply(StandinServer &server, const QString &workspaceId, const QString &replyId) {
    // Only an explicit false locks a reply; a row without `can_edit` may be written. An unknown
    // reply counts as not locked, so that the write after this check is the one to answer
    // "quick_reply_not_found".
    for (const Json &row : rows(server, "quick_replies"))
        if (same(text(row, "id"), replyId) && same(text(row, "workspace_id"), workspaceId))
            return json::member(row, "can_edit") == Json(false);
    return false;
}

// Who may label: every member of the workspace, as its capabilities answer; the labels
// catalogue's writes follow the same right.
bool mayLabel(const Caller &) { return true; }

// Handles the writes to labels, quick replies and agents. The right is settled once at the top for
// all modes, so the branches check only their input and the rows they touch.
Response catalogueMode(StandinServer &server, const Caller &caller, const QString &mode, const Json &body) {
    const bool labelWrite = mode == QLatin1String("label_upsert") || mode == QLatin1String("label_delete");
    // Label writes follow mayLabel and the other modes need a manager: an ordinary agent can save
    // a label but gets 403 for "quick_reply_upsert".
    if (labelWrite ? !mayLabel(caller) : !caller.manager) return Response::json(Json{{"ok", false}, {"error", "forbidden"}}, 403);
    if (mode == QLatin1String("label_upsert")) {
        const QString name = text(body, "name");
        const QString color = text(body, "color");
        // Tested before the id is looked at, so an invalid colour is reported even for a locked or
        // unknown label.
        if (name.isEmpty() || !colorPattern().match(color).hasMatch()) return refused("invalid_label");
        const Json &givenId = json::member(body, "label_id");
        // A null id means a new label. An empty string is not null: it takes the update path,
        // matches no row and ends as "label_not_found".
        if (givenId.is_null()) {
            // A write the database refused is no success.
            const std::optional<Json> inserted = server.insertRow(
                QStringLiteral("labels"),
                Json{{"id", uuid::v4().toStdString()}, {"workspace_id", caller.workspaceId.toStdString()},
                     {"name", name.toStdString()}, {"color", color.toStdString()}, {"created_at", now(server).toStdString()}},
                kChat);
            return inserted ? Response::json(ok()) : refused("label_not_written");
        }
        const QString id = text(body, "label_id");
        if (lockedLabel(id)) return refused("label_locked");
        // The workspace is part of the match, so an id from another workspace changes nothing. The
        // result holds the rows changed, and an empty one is how a missing label is noticed.
        const Json changed = server.updateRows(
            QStringLiteral("labels"),
            [&](const Json &row) { return same(text(row, "id"), id) && same(text(row, "workspace_id"), caller.workspaceId); },
            Json{{"name", name.toStdString()}, {"color", color.toStdString()}}, kChat);
        return changed.empty() ? refused("label_not_found") : Response::json(ok());
    }
    if (mode == QLatin1String("label_delete")) {
        const QString id = text(body, "label_id");
        if (lockedLabel(id)) return refused("label_locked");
        // The label goes first and the conversations are cleaned afterwards, so a delete that
        // matches nothing leaves every conversation's labels as they were.
        const Json removed = server.deleteRows(
            QStringLiteral("labels"),
            [&](const Json &row) { return same(text(row, "id"), id) && same(text(row, "workspace_id"), caller.workspaceId); },
            kChat);
        if (removed.empty()) return refused("label_not_found");
        // The loop walks the rows as they stood at its start, which is why patching the same table
        // inside it does not disturb the iteration.
        for (const Json &row : rows(server, "conversations")) {
            QStringList ids = labelIdsOf(row);
            // Only conversations that carried the label are patched; the rest raise no row change.
            if (ids.removeIf([&](const QString &label) { return same(label, id); }) > 0)
                patchConversation(server, text(row, "id"), Json{{"label_ids", Json(ids)}});
        }
        return Response::json(ok());
    }
    if (mode == QLatin1String("quick_reply_upsert")) {
        const QString shortcut = text(body, "shortcut");
        // The reply's text must hold something besides blanks, since text() trims. What is stored
        // is the untrimmed `body`, so leading and trailing spaces of a real reply survive.
        if (shortcut.isEmpty() || text(body, "body").isEmpty()) return refused("invalid_quick_reply");
        const Json &media = json::member(body, "media");
        // One row serves both insert and update, so an update overwrites each of these fields:
        // leaving out `channel` sets it to "all", `sort_order` to 0 and `media` to an empty list.
        // A client has to send the whole reply, not just what changed.
        Json row{{"workspace_id", caller.workspaceId.toStdString()},
                 {"shortcut", shortcut.toStdString()},
                 {"title", text(body, "title").toStdString()},
                 {"content", nullable(body, "body")},
                 {"channel", text(body, "channel").isEmpty() ? Json("all") : Json(text(body, "channel"))},
                 {"sort_order", json::isInteger(json::member(body, "sort_order")) ? body["sort_order"] : Json(0)},
                 {"is_active", flag(body, "is_active", true)},
                 {"media", media.is_array() ? media : Json::array()},
                 {"updated_at", now(server).toStdString()}};
        if (json::member(body, "reply_id").is_null()) {
            // The id joins the row only for an insert; an update leaves the stored id alone.
            row["id"] = uuid::v4().toStdString();
            server.insertRow(QStringLiteral("quick_replies"), row, kChat);
            return Response::json(ok());
        }
        const QString id = text(body, "reply_id");
        // Must come before the write: the update below matches by id and workspace only and would
        // change a locked reply as well.
        if (lockedQuickReply(server, caller.workspaceId, id)) return refused("quick_reply_locked");
        const Json changed = server.updateRows(
            QStringLiteral("quick_replies"),
            [&](const Json &stored) { return same(text(stored, "id"), id) && same(text(stored, "workspace_id"), caller.workspaceId); },
            row, kChat);
        return changed.empty() ? refused("quick_reply_not_found") : Response::json(ok());
    }
    if (mode == QLatin1String("quick_reply_delete")) {
        const QString id = text(body, "reply_id");
        if (lockedQuickReply(server, caller.workspaceId, id)) return refused("quick_reply_locked");
        const Json removed = server.deleteRows(
            QStringLiteral("quick_replies"),
            [&](const Json &row) { return same(text(row, "id"), id) && same(text(row, "workspace_id"), caller.workspaceId); },
            kChat);
        return removed.empty() ? refused("quick_reply_not_found") : Response::json(ok());
    }
    // Both modes build a patch for one agent of the caller's workspace and share the checks ahead
    // of it and the write after it.
    if (mode == QLatin1String("agent_update_profile") || mode == QLatin1String("agent_set_archived")) {
        const QString agentId = text(body, "agent_id");
        const std::optional<Json> agent = agentOf(server, caller.workspaceId, agentId);
        if (!agent) return refused("agent_not_found");
        // An agent with a profile is refused, so only legacy members are changed from here.
        if (!text(*agent, "profile_id").isEmpty()) return refused("profile_managed_elsewhere");
        Json patch = Json::object();
        if (mode == QLatin1String("agent_set_archived")) {
            const bool archived = flag(body, "archived", false);
            patch["archived_at"] = archived ? Json(now(server)) : Json();
            // The comma puts both assignments under the one `if`. Restoring an agent clears
            // `archived_at` alone; it stays inactive and off shift until "agent_update_profile"
            // sets those flags again.
            if (archived) patch["is_on_shift"] = false, patch["active"] = false;
        } else {
            const QString color = text(body, "badge_color");
            // An empty colour is allowed and clears the badge colour; only a non-empty one has to
            // fit the pattern.
            if (!color.isEmpty() && !colorPattern().match(color).hasMatch()) return refused("invalid_badge_color");
            patch["badge_text"] = text(body, "badge_text").isEmpty() ? Json() : Json(text(body, "badge_text"));
            patch["badge_color"] = color.isEmpty() ? Json() : Json(color);
            // Flags left out of the request are written too: `is_active` becomes true, the shift
            // and `tovardine_access_enabled` become false. Sending only a new badge text would
            // therefore also take the agent off shift.
            patch["active"] = flag(body, "is_active", true);
            patch["is_on_shift"] = flag(body, "is_on_shift", false);
            patch["tovardine_access_enabled"] = flag(body, "tovardine_access_enabled", false);
        }
        // The match needs only the id, because agentOf has already found this agent in the
        // caller's workspace.
        server.updateRows(
            QStringLiteral("agents"), [&](const Json &row) { return same(text(row, "id"), agentId); }, patch, kChat);
        return Response::json(ok());
    }
    return refused("unsupported_mode");
}

// The edge function's entry. Checks run in a fixed order: method (405), token (401), form of the
// workspace id, membership (403). Only then is `mode` looked at, so an outsider gets the same
// refusal for every mode.
Response workspaceAction(StandinServer &server, const Request &request) {
    if (request.method != "POST") return Response::json(Json{{"ok", false}, {"error", "method_not_allowed"}}, 405);
    // A body that is not readable JSON becomes an empty object, so with a valid token it ends as
    // "invalid_workspace_id".
    const Json body = request.json().value_or(Json::object());
    const QString mode = text(body, "mode");
    const QString workspaceId = text(body, "workspace_id");
    Caller caller;
    Json claims;
    // Verified here, ahead of the workspace id, so that an expired token gets 401 even when the id
    // is malformed. resolveCaller verifies it again, but any denial from there is answered with
    // 403.
    if (!server.verifyAccessToken(request.bearerToken(), &claims))
        return Response::json(Json{{"ok", false}, {"error", "unauthorized"}}, 401);
    if (!uuid::isUuid(workspaceId)) return refused("invalid_workspace_id");
    if (resolveCaller(server, request, workspaceId, caller) != Denial::none)
        return Response::json(Json{{"ok", false}, {"error", "scope_denied"}}, 403);

    if (mode == QLatin1String("capabilities")) {
        // The conversation is optional, but once named it must exist in the workspace. It does not
        // influence the flags, which follow from the caller's role.
        if (body.contains("conversation_id") && !conversationOf(server, caller.workspaceId, text(body, "conversation_id")))
            return refused("conversation_not_found");
        return Response::json(ok(Json{{"capabilities", Json{{"can_reply", true},
                                                           {"can_assign", true},
                                                           {"can_label", mayLabel(caller)},
                                                           {"can_archive", caller.manager},
                                                           {"can_block", caller.manager},
                                                           {"can_mark_unread", true},
                                                           {"can_delete_request", caller.manager}}}}));
    }
    if (mode == QLatin1String("agents_list")) {
        Json agents = Json::array();
        // Inactive and archived agents are listed as well; the client tells them apart by
        // `is_active` and `archived_at`.
        for (const Json &agent : rows(server, "agents"))
            if (same(text(agent, "workspace_id"), workspaceId)) agents.push_back(agentAnswer(server, agent));
        return Response::json(ok(Json{{"agents", agents}}));
    }
    if (mode == QLatin1String("labels_list")) {
        // The workspace's own labels, then the shared catalogue's (read-only, counted too).
        Json labels = workspaceLabels(server, workspaceId, true);
        const TableRows conversations = rows(server, "conversations");
        // Taken by value, since the count is written into the label before it joins the list.
        for (Json label : listedCatalogueLabels()) {
            qint64 count = 0;
            for (const Json &row : conversations)
                if (same(text(row, "workspace_id"), workspaceId) && labelIdsOf(row).contains(text(label, "label_id"), Qt::CaseInsensitive))
                    ++count;
            label["conversation_count"] = count;
            labels.push_back(label);
        }
        return Response::json(ok(Json{{"labels", labels}}));
    }
    if (mode == QLatin1String("quick_replies_list"))
        return Response::json(
            ok(Json{{"quick_replies", workspaceQuickReplyList(server, caller.workspaceId, text(body, "query"))}}));
    // A new catalogue mode has to be named here and handled in catalogueMode. If it is missing
    // from this list it falls through to conversationMode, which would ask for a conversation.
    static const QStringList catalogueModes = {QStringLiteral("label_upsert"),       QStringLiteral("label_delete"),
                                               QStringLiteral("quick_reply_upsert"), QStringLiteral("quick_reply_delete"),
                                               QStringLiteral("agent_update_profile"), QStringLiteral("agent_set_archived")};
    if (catalogueModes.contains(mode)) return catalogueMode(server, caller, mode, body);
    return conversationMode(server, caller, mode, body);
}

// The database functions: PostgREST's refusals for a caller who may not, {ok:false} for an
// unknown conversation.
Response rpcRefusal(Denial denial) {
    // Expects a real denial: whatever is not `unauthorized`, `none` included, comes out as 403.
    if (denial == Denial::unauthorized)
        return Response::postgrestError(401, QStringLiteral("PGRST301"), QStringLiteral("JWT expired"));
    return Response::postgrestError(403, QStringLiteral("42501"), QStringLiteral("permission denied for workspace"));
}

using RpcBody = std::function<Response(StandinServer &, const Caller &, const Json &params, const Json &conversation)>;

// Wraps an RPC body in the checks these functions share, so that `run` starts with a resolved
// caller and a conversation known to be in the workspace. That conversation is a copy from before
// any write by `run`. The handler keeps its own copy of `run`, so it can be stored after this call
// has returned.
Handler conversationRpc(StandinServer &server, RpcBody run, bool managerOnly = false) {
    StandinServer *self = &server;
    return [self, run, managerOnly](const Request &request) {
        const Json params = request.json().value_or(Json::object());
        const QString workspaceId = text(params, "p_workspace_id");
        // Here the id's form is tested before the token, the reverse of workspaceAction: a
        // malformed id gets 400 even from a caller without a valid token. An unreadable body
        // leaves the id empty and ends here too.
        if (!uuid::isUuid(workspaceId))
            return Response::postgrestError(400, QStringLiteral("22P02"), QStringLiteral("invalid input syntax for type uuid"));
        Caller caller;
        if (const Denial denial = resolveCaller(*self, request, workspaceId, caller); denial != Denial::none)
            return rpcRefusal(denial);
        // An agent without the manager role gets the same 403 as somebody outside the workspace.
        if (managerOnly && !caller.manager) return rpcRefusal(Denial::notAgent);
        const std::optional<Json> conversation = conversationOf(*self, workspaceId, text(params, "p_conversation_id"));
        if (!conversation) return Response::json(Json{{"ok", false}, {"error", "conversation_not_found"}});
        return run(*self, caller, params, *conversation);
    };
}

// Two agents of the seeded Yaoundé workspace are profiles of the identity service.
void seedProfileAgents(StandinServer &server) {
    // Without an agents table there is nothing to mark, so the seeding quietly does nothing.
    if (!server.tables().has(kChat, QStringLiteral("agents"))) return;
    static const QStringList profiles = {QStringLiteral("0d5d8a0e-6a53-4c3e-8d1c-4f8d2a000008")};
    for (const QString &id : profiles) {
        if (!agentOf(server, QStringLiteral("7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0002"), id)) continue;
        // Fills in the profile only where it is empty, so a value already there is kept and a
        // second run changes nothing. The profile takes the same id as the agent's row.
        server.updateRows(
            QStringLiteral("agents"), [&](const Json &row) { return same(text(row, "id"), id) && text(row, "profile_id").isEmpty(); },
            Json{{"profile_id", id.toStdString()}}, kChat);
        // A profile is always some account's; this one has no sign-in here.
        server.updateRows(
            QStringLiteral("agents"), [&](const Json &row) { return same(text(row, "id"), id) && text(row, "user_id").isEmpty(); },
            Json{{"user_id", QStringLiteral("a5e1c0de-0000-4000-8000-") + id.right(12)}}, kChat);
        // Conversations already assigned to the agent get the profile as well, so that both
        // assignment fields agree as they do after kavelin_uid_assign_conversation_v2.
        if (server.tables().has(kChat, QStringLiteral("conversations")))
            server.updateRows(
                QStringLiteral("conversations"), [&](const Json &row) { return same(text(row, "assigned_agent_id"), id); },
                Json{{"assigned_profile_id", id.toStdString()}}, kChat);
    }
}

} // namespace workspaceactionrpcs

// Lets code outside the inner namespace describe an agent in the same shape as "agents_list" does.
Json workspaceAgentAnswer(StandinServer &server, const Json &agent) { return workspaceactionrpcs::agentAnswer(server, agent); }

// A malformed id, a bad token and a caller without the role all give false, so this cannot tell
// the reasons apart. The order of the conditions matters: `manager` is read only once
// resolveCaller has filled it.
bool isWorkspaceManager(StandinServer &server, const Request &request, const QString &workspaceId) {
    using namespace workspaceactionrpcs;
    Caller caller;
    return uuid::isUuid(workspaceId) && resolveCaller(server, request, workspaceId, caller) == Denial::none && caller.manager;
}

// An empty result means the caller may go on; otherwise it holds the response to send. `userId`
// may be null, and it is written only when the caller is accepted.
std::optional<Response> refuseUnlessWorkspaceAgent(StandinServer &server, const Request &request,
                                                   const QString &workspaceId, QString *userId) {
    using namespace workspaceactionrpcs;
    if (!uuid::isUuid(workspaceId))
        return Response::postgrestError(400, QStringLiteral("22P02"), QStringLiteral("invalid input syntax for type uuid"));
    Caller caller;
    if (const Denial denial = resolveCaller(server, request, workspaceId, caller); denial != Denial::none)
        return rpcRefusal(denial);
    if (userId) *userId = caller.userId;
    return std::nullopt;
}

// Seeds first, then registers the edge function and the RPCs. The agent and conversation rows must
// already be in the tables, because seedProfileAgents changes only what it finds there.
void installWorkspaceActionRpcs(StandinServer &server) {
    using namespace workspaceactionrpcs;
    seedProfileAgents(server);
    StandinServer *self = &server;
    server.onFunction(QStringLiteral("kavelin-workspace-actions"),
                      [self](const Request &request) { return workspaceAction(*self, request); });

    server.onRpc(QStringLiteral("kavelin_uid_assign_conversation_v2"),
                 conversationRpc(server, [](StandinServer &s, const Caller &caller, const Json &params, const Json &c) {
                     const std::optional<Json> agent = agentByProfile(s, caller.workspaceId, text(params, "p_profile_id"));
                     if (!agent || !flag(*agent, "active", true))
                         return Response::json(Json{{"ok", false}, {"error", "profile_not_found"}});
                     // Both ids are stored: the row's id is what agentAnswer counts by, and the
                     // profile's is the one the client sent.
                     patchConversation(s, text(c, "id"),
                                       Json{{"assigned_agent_id", text(*agent, "id").toStdString()},
                                            {"assigned_profile_id", text(*agent, "profile_id").toStdString()},
                                            {"assigned_at", now(s).toStdString()}});
                     return Response::json(ok());
                 }));
    server.onRpc(QStringLiteral("kavelin_workspace_conversation_unread_set_v1"),
                 conversationRpc(server, [](StandinServer &s, const Caller &, const Json &params, const Json &c) {
                     const bool unread = flag(params, "p_unread", false);
                     const qint64 count = json::isInteger(json::member(c, "unread_count")) ? c["unread_count"].get<qint64>() : 0;
                     // Marking as unread keeps a real count and raises zero to one: 5 stays 5 and
                     // 0 becomes 1. Otherwise the count becomes 0, also when `p_unread` is
                     // missing, since its fallback is false.
                     patchConversation(s, text(c, "id"), Json{{"unread_count", unread ? std::max<qint64>(count, 1) : 0}});
                     return Response::json(ok());
                 }));
    server.onRpc(QStringLiteral("kavelin_workspace_finish_expired_v1"),
                 conversationRpc(server, [](StandinServer &s, const Caller &, const Json &, const Json &c) {
                     if (text(c, "channel").toLower() != QLatin1String("whatsapp"))
                         return Response::json(Json{{"ok", false}, {"error", "not_whatsapp"}});
                     // "done" is a status apart from the "closed" of archiving, and the archive
                     // flags are left alone.
                     patchConversation(s, text(c, "id"), Json{{"status", "done"}, {"finished_at", now(s).toStdString()}});
                     return Response::json(ok());
                 }));

    // The 24-hour window from the conversation's newest customer message; a conversation outside
    // the caller's workspace is refused.
    server.onRpc(QStringLiteral("kavelin_workspace_whatsapp_window_status_v1"), [self](const Request &request) {
        const Json params = request.json().value_or(Json::object());
        const QString workspaceId = text(params, "p_workspace_id");
        if (!uuid::isUuid(workspaceId))
            return Response::postgrestError(400, QStringLiteral("22P02"), QStringLiteral("invalid input syntax for type uuid"));
        Caller caller;
        if (const Denial denial = resolveCaller(*self, request, workspaceId, caller); denial != Denial::none)
            return rpcRefusal(denial);
        const std::optional<Json> conversation = conversationOf(*self, workspaceId, text(params, "p_conversation_id"));
        if (!conversation) return rpcRefusal(Denial::notAgent);
        const QString id = text(*conversation, "id");
        std::optional<Instant> lastInbound;
        for (const Json &message : self->tables().view(kChat, QStringLiteral("messages"))) {
            // Whatever is not exactly "outbound" counts as the customer's, a message without a
            // direction included.
            if (!same(text(message, "conversation_id"), id) || text(message, "direction") == QLatin1String("outbound")) continue;
            const std::optional<Instant> at = Instant::parseIso8601(text(message, "created_at"), Instant::MissingOffset::utc);
            // Keeps the latest by time, so the order of the table does not matter. A message whose
            // time cannot be parsed is passed over.
            if (at && (!lastInbound || *lastInbound < *at)) lastInbound = at;
        }
        // Without a customer message there is no window to measure, and this answer leaves out
        // `seconds_remaining` altogether.
        if (!lastInbound) return Response::json(Json{{"last_inbound_at", nullptr}, {"expires_at", nullptr}, {"is_open", false}});
        // 86,400,000,000 microseconds are 24 hours: a message at 09:00:00 expires at 09:00:00 the
        // next day.
        const Instant expires = lastInbound->plusMicros(86'400'000'000LL);
        // Whole seconds, rounded down and held at zero. Thirty seconds before the end gives 30 and
        // an open window; with 0.9 seconds left it gives 0, and `is_open` is already false.
        const qint64 remaining = std::max<qint64>(0, expires.microsSince(self->clock().now()) / 1'000'000);
        return Response::json(Json{{"last_inbound_at", lastInbound->toIsoUtcMicros().toStdString()},
                                   {"expires_at", expires.toIsoUtcMicros().toStdString()},
                                   {"seconds_remaining", remaining},
                                   {"is_open", remaining > 0}});
    });

    server.onRpc(
        QStringLiteral("kavelin_workspace_labels_catalog_v2"),
        [self](const Request &request) {
            const Json params = request.json().value_or(Json::object());
            const QString workspaceId = text(params, "p_workspace_id");
            if (!uuid::isUuid(workspaceId))
                return Response::postgrestError(400, QStringLiteral("22P02"), QStringLiteral("invalid input syntax for type uuid"));
            Caller caller;
            if (const Denial denial = resolveCaller(*self, request, workspaceId, caller); denial != Denial::none)
                return rpcRefusal(denial);
            Json labels = workspaceLabels(*self, workspaceId, false);
            // catalogueLabels returns a new array built from the finished list, so appending to
            // `labels` in this loop does not alter what is being walked.
            for (const Json &label : catalogueLabels(workspaceId, labels)) labels.push_back(label);
            return Response::json(ok(Json{{"catalog_contract_version", "kavelin_label_catalog_v2"}, {"labels", labels}}));
        },
        kChat);

    // Makes both blacklist handlers. The server is captured by reference only for the two calls
    // below; the stored handler holds conversationRpc's pointer and its own copy of `on`.
    const auto blacklist = [&server](bool on) {
        return conversationRpc(server, [on](StandinServer &s, const Caller &, const Json &params, const Json &c) {
            const QString reason = text(params, "p_reason");
            // The reason must fit the direction exactly: "manual_unblacklist" sent to the
            // blacklisting function is refused with 400 and changes nothing.
            if (reason != (on ? QLatin1String("manual_blacklist") : QLatin1String("manual_unblacklist")))
                return Response::postgrestError(400, QStringLiteral("P0001"), QStringLiteral("invalid_reason"));
            // Kept apart from `is_blocked`, which "block_whatsapp_number" sets; neither one
            // changes the other.
            patchConversation(s, text(c, "id"), Json{{"is_blacklisted", on}});
            return Response::json(ok());
        });
    };
    server.onRpc(QStringLiteral("kavelin_confidential_support_blacklist_conversation_v2"), blacklist(true), kChat);
    server.onRpc(QStringLiteral("kavelin_confidential_support_unblacklist_conversation_v2"), blacklist(false), kChat);
}

} // namespace standin
