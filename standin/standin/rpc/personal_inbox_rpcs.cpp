/*
 * Answers reads of one agent's member-to-member conversations from the in-memory table
 * "member_conversations", through a paged function and a read-only view. Both take the user from
 * the bearer token and get their rows from `visibleRows`, which picks the caller's conversations
 * and renames the stored fields; they differ in how they filter, order and cut the list. Nothing
 * here writes on a request. The install step fills the table when there is none, and it reads the
 * agents to do so, so the agents must be in place first. It then registers the two handlers.
 */
#include "standin/rpc/personal_inbox_rpcs.h"

#include "standin/memory_tables.h"
#include "standin/postgrest_query.h"
#include "standin/standin_server.h"
#include "standin/row_values.h"
#include "runtime/ids/uuid.h"

#include <QUrlQuery>
#include <algorithm>

namespace standin {
namespace personalinboxrpcs {

const QString kChat = QStringLiteral("chat");
const QString kTable = QStringLiteral("member_conversations");
const QString kRpc = QStringLiteral("personal_inbox_window_keyset_v1");
const QString kView = QStringLiteral("my_personal_conversations_v2");

// A missing key, a null and a value of another type all come back as an empty string, so the
// callers test only for emptiness.
QString text(const Json &row, const char *key) {
    const auto found = row.find(key);
    if (found == row.end() || !found->is_string()) return {};
    return QString::fromStdString(found->get<std::string>());
}

Response refuse(int status, const char *code, const QString &message) {
    return Response::postgrestError(status, QString::fromLatin1(code), message);
}

// The result is empty when the token does not verify or carries no "sub" text. `visibleRows` turns
// that into no rows, so such a caller gets an empty list instead of an error.
QString callerOf(StandinServer &server, const Request &request) {
    Json claims;
    if (!server.verifyAccessToken(request.bearerToken(), &claims)) return {};
    return text(claims, "sub");
}

// The caller's conversations as the view shows them.
std::vector<Json> visibleRows(StandinServer &server, const QString &user) {
    std::vector<Json> rows;
    if (user.isEmpty()) return rows;
    for (const Json &stored : server.tables().view(kChat, kTable)) {
        // The conditional makes a copy, which the reference keeps alive for this turn of the loop.
        // A row without member ids becomes null here and is skipped by the array test below.
        const Json &members = hasValue(stored, "member_user_ids") ? stored["member_user_ids"] : Json();
        // The id must be equal character for character. A user id stored in another letter case
        // than the token's "sub" does not match.
        if (!members.is_array() || std::find(members.begin(), members.end(), Json(user)) == members.end()) continue;
        // Defaults apply only to keys the stored row lacks; a stored null stays null. `updated_at`
        // falls back on `last_time`. A column added or renamed here must also go into the `known`
        // set of `view`, or selecting it is refused.
        Json row{{"conversation_id", stored.value("id", Json())},
                 {"workspace_id", stored.value("workspace_id", Json())},
                 {"channel", "members"},
                 {"conversation_kind", stored.value("conversation_kind", Json("direct"))},
                 {"display_name", stored.value("display_name", Json())},
                 {"member_display_name", stored.value("display_name", Json())},
                 {"last_text", stored.value("last_text", Json(""))},
                 {"last_type", stored.value("last_type", Json("text"))},
                 {"last_time", stored.value("last_time", Json())},
                 {"last_message_at", stored.value("last_time", Json())},
                 {"updated_at", stored.value("updated_at", stored.value("last_time", Json()))},
                 {"unread_count", stored.value("unread_count", Json(0))},
                 {"conversation_status", stored.value("conversation_status", Json("open"))},
                 {"presence_member_id", stored.value("presence_member_id", Json())}};
        rows.push_back(std::move(row));
    }
    return rows;
}

// A missing time and one that does not parse both give nullopt, so the two kinds of row are sorted
// and paged alike.
std::optional<Instant> timeOf(const Json &row) {
    const QString value = text(row, "last_time");
    if (value.isEmpty()) return std::nullopt;
    return Instant::parseIso8601(value);
}

// Last message time, then id, both descending (rows without a time last).
bool newerFirst(const Json &a, const Json &b) {
    const auto ta = timeOf(a), tb = timeOf(b);
    // Two absent times compare equal, so such rows go on to the id comparison and still have a
    // fixed order.
    if (ta != tb) {
        if (!ta) return false;
        if (!tb) return true;
        return *tb < *ta;
    }
    // `keyset` uses this same text comparison for its cursor. The two must stay alike, or a page
    // would skip or repeat rows that share a time.
    return text(b, "conversation_id") < text(a, "conversation_id");
}

Response keyset(StandinServer &server, const Request &request) {
    const auto params = request.json();
    if (!params || !params->is_object()) return refuse(400, "PGRST102", QStringLiteral("Empty or invalid json"));
    static const QStringList known{QStringLiteral("p_channel"), QStringLiteral("p_limit"), QStringLiteral("p_cursor_last_time"),
                                   QStringLiteral("p_cursor_conv_id")};
    // PostgREST finds a function by its argument names, so one unknown name means the function is
    // not found, instead of being ignored.
    for (auto entry = params->begin(); entry != params->end(); ++entry)
        if (!known.contains(QString::fromStdString(entry.key())))
            return refuse(404, "PGRST202",
                          QStringLiteral("Could not find the function chat.%1 with parameter %2 in the schema cache")
                              .arg(kRpc, QString::fromStdString(entry.key())));
    // An absent `p_limit` means 50. An explicit null is not an integer and is refused.
    const Json &limitValue = params->value("p_limit", Json(50));
    if (!limitValue.is_number_integer()) return refuse(400, "22P02", QStringLiteral("invalid input syntax for type integer"));
    // A limit of 0 or -5 becomes 1, and 5000 becomes 1024.
    const qint64 limit = std::clamp<qint64>(limitValue.get<qint64>(), 1, 1024);
    const QString channel = text(*params, "p_channel").trimmed().toLower();
    std::optional<Instant> cursorTime;
    const QString cursorText = text(*params, "p_cursor_last_time");
    // An absent, null or empty cursor time asks for the first page. `p_cursor_conv_id` without a
    // time has no effect.
    if (!cursorText.isEmpty()) {
        cursorTime = Instant::parseIso8601(cursorText);
        if (!cursorTime)
            return refuse(400, "22007", QStringLiteral("invalid input syntax for type timestamp with time zone: \"%1\"").arg(cursorText));
    }
    const QString cursorId = text(*params, "p_cursor_conv_id");
    std::vector<Json> rows = visibleRows(server, callerOf(server, request));
    // The order must be in place before the loop, which takes the first rows that pass and stops
    // at the limit.
    std::stable_sort(rows.begin(), rows.end(), newerFirst);
    Json answer = Json::array();
    for (const Json &row : rows) {
        // An unknown channel gives an empty array, not an error. The channel was trimmed and
        // lower-cased, so " Members " is accepted.
        if (!channel.isEmpty() && channel != QLatin1String("members") && channel != QLatin1String("member")) break;
        if (cursorTime) {
            const auto t = timeOf(row);
            // A row without a time cannot be placed against a cursor, so it can appear only in a
            // call without a cursor time.
            if (!t) continue;
            // With the cursor at 10:00 and id "m", a row of 09:59 passes, a row of 10:00 with id
            // "k" passes, and the row "m" itself does not, so the last row of a page is not
            // repeated. Without a cursor id, rows at exactly the cursor time are left out.
            const bool after = *t < *cursorTime || (*t == *cursorTime && !cursorId.isEmpty() && text(row, "conversation_id") < cursorId);
            if (!after) continue;
        }
        answer.push_back(row);
        if (qint64(answer.size()) >= limit) break;
    }
    return Response::json(answer);
}

// Rows are filtered, ordered, cut to the limit and only then reduced to the selected columns, so a
// filter or an order can use a column that is not selected.
Response view(StandinServer &server, const Request &request) {
    if (request.method != "GET" && request.method != "HEAD")
        return refuse(405, "PGRST105", QStringLiteral("Cannot insert into the view"));
    QString error;
    const auto filter = postgrest::parseFilters(request.query, &error);
    if (!filter) return refuse(400, "PGRST100", error);
    const auto select = postgrest::parseSelect(request.queryValue(QStringLiteral("select")), &error);
    if (!select) return refuse(400, "PGRST100", error);
    // The view's columns are those `visibleRows` makes.
    static const QSet<QString> known{
        QStringLiteral("conversation_id"), QStringLiteral("workspace_id"),        QStringLiteral("channel"),
        QStringLiteral("conversation_kind"), QStringLiteral("display_name"),      QStringLiteral("member_display_name"),
        QStringLiteral("last_text"),       QStringLiteral("last_type"),           QStringLiteral("last_time"),
        QStringLiteral("last_message_at"), QStringLiteral("updated_at"),          QStringLiteral("unread_count"),
        QStringLiteral("conversation_status"), QStringLiteral("presence_member_id")};
    if (auto refusal = postgrest::refuseUnknownColumns(kView, *select, known)) return *refusal;
    std::vector<Json> rows;
    for (const Json &row : visibleRows(server, callerOf(server, request)))
        if (postgrest::matches(*filter, row)) rows.push_back(row);
    const QString orderText = request.query.queryItemValue(QStringLiteral("order"), QUrl::FullyDecoded);
    // Without an order the rows keep the table's order; the sort of `keyset` is not applied here.
    if (!orderText.isEmpty()) {
        const auto order = postgrest::parseOrder(orderText, &error);
        if (!order) return refuse(400, "PGRST100", error);
        postgrest::sortRows(rows, *order);
    }
    bool limited = false;
    const qint64 limit = request.query.queryItemValue(QStringLiteral("limit")).toLongLong(&limited);
    Json answer = Json::array();
    for (const Json &row : rows) {
        // `limited` is false when the limit is absent or not a number, and then nothing is cut. A
        // limit of 0 gives an empty array.
        if (limited && qint64(answer.size()) >= limit) break;
        answer.push_back(postgrest::project(row, *select));
    }
    return postgrest::shapeResult(request, Response::json(answer));
}

// A few conversations between the agents of each workspace: the first agent with an account
// talks with each colleague.
Json seededRows(StandinServer &server) {
    Json rows = Json::array();
    if (!server.tables().has(kChat, QStringLiteral("agents"))) return rows;
    QHash<QString, QList<Json>> byWorkspace;
    // QHash has no fixed iteration order, so this list keeps the workspaces in the order they were
    // first met. The numbering by `n` depends on it.
    QStringList order;
    for (const Json &agent : server.tableRows(QStringLiteral("agents"), kChat)) {
        const QString workspace = text(agent, "workspace_id");
        if (!byWorkspace.contains(workspace)) order.append(workspace);
        byWorkspace[workspace].append(agent);
    }
    static const char *const lines[] = {"Tu peux reprendre la conversation de Jean Mbarga ?",
                                        "Le stock de pagnes arrive demain matin.",
                                        "Je serai en pause de 13 h à 14 h.",
                                        "Merci pour le coup de main !"};
    const Instant now = server.clock().now();
    int n = 0;
    for (const QString &workspace : std::as_const(order)) {
        const QList<Json> &agents = byWorkspace[workspace];
        const auto self = std::find_if(agents.begin(), agents.end(), [](const Json &a) { return !text(a, "user_id").isEmpty(); });
        if (self == agents.end()) continue;
        const QString user = text(*self, "user_id");
        for (const Json &colleague : agents) {
            // The address tells the agent apart from the colleagues, which works because both come
            // from the same list. The cap of 8 counts rows over all workspaces together.
            if (&colleague == &*self || n >= 8) continue;
            const QString other = text(colleague, "user_id");
            Json members = Json::array({Json(user)});
            // A colleague without an account still gets a conversation, with the first agent as
            // its only member.
            if (!other.isEmpty() && other != user) members.push_back(other);
            // The times step back 47 minutes a row: row 0 is 6 minutes old, row 1 is 53 and row 7
            // is 335.
            const QString at = now.plusMicros(-(qint64(n) * 47 + 6) * 60'000'000LL).toIsoUtc();
            // The id is derived from the workspace and the colleague, so the same seed gives the
            // same ids on each run. Rows 0, 3 and 6 have one unread message.
            rows.push_back(Json{{"id", uuid::v5(QStringLiteral("3d9c1f0e-7a41-4c55-9f0b-6b2f5a0c7e11"),
                                                QStringLiteral("member-conversation:%1:%2").arg(workspace, text(colleague, "id")))},
                                {"workspace_id", workspace},
                                {"member_user_ids", members},
                                {"display_name", colleague.value("display_name", Json("Collègue"))},
                                {"presence_member_id", colleague.value("id", Json())},
                                {"conversation_kind", "direct"},
                                {"last_text", lines[n % 4]},
                                {"last_type", "text"},
                                {"last_time", at},
                                {"updated_at", at},
                                {"unread_count", n % 3 == 0 ? 1 : 0},
                                {"conversation_status", "open"}});
            ++n;
        }
    }
    return rows;
}

} // namespace personalinboxrpcs

void installPersonalInboxRpcs(StandinServer &server) {
    namespace p = personalinboxrpcs;
    // A table that already exists is kept as it is, so rows set before the install win over the
    // seeded ones.
    if (!server.tables().has(p::kChat, p::kTable)) server.setTable(p::kTable, p::seededRows(server), p::kChat);
    // The handlers keep this plain pointer, so the server must outlive them.
    StandinServer *self = &server;
    server.onRpc(p::kRpc, [self](const Request &request) { return p::keyset(*self, request); }, p::kChat);
    server.onTable(p::kView, [self](const Request &request) { return p::view(*self, request); }, p::kChat);
}

// This calls the function directly, not through the registered handler, so it still gives rows
// after `makePersonalInboxRpcAbsent`.
Response personalInboxKeysetAnswer(StandinServer &server, const Request &request) {
    return personalinboxrpcs::keyset(server, request);
}

void makePersonalInboxRpcAbsent(StandinServer &server) {
    namespace p = personalinboxrpcs;
    server.onRpc(p::kRpc,
                 [](const Request &) {
                     return p::refuse(404, "42883",
                                      QStringLiteral("function chat.%1(p_channel => text, p_limit => integer) does not exist").arg(p::kRpc));
                 },
                 p::kChat);
}

} // namespace standin
