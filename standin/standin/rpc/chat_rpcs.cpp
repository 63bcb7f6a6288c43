/*
 * Serves a chat backend's RPCs, two read-only views and one edge function from the server's
 * in-memory `chat` tables. `installChatRpcs` registers the handlers, and each request works out
 * its caller afresh from the bearer token and the agent rows. Most RPCs go through
 * `conversationRpc`, which checks parameter names, then the caller, then access to the
 * conversation, before its body runs. Reads of message history share one `WindowIndex`, which
 * sorts a table again only when its revision has changed. Writes go through the server's row
 * methods, and times written come from its clock.
 */
#include "standin/rpc/chat_rpcs.h"
#include "standin/rpc/row_values.h"

#include "standin/memory_tables.h"
#include "standin/postgrest_query.h"
#include "standin/standin_server.h"
#include "standin/row_values.h"

#include "runtime/time/instant.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace standin {
namespace chatrpcs {

const QString kChat = QStringLiteral("chat");

using standin::rows::columnText;
using standin::rows::textOf;
using standin::rows::truthy;

// The status is the HTTP one, while `code` is the PostgREST or Postgres error code a client reads
// from the body. It is read as Latin-1, so it must stay plain ASCII text.
Response refuse(int status, const char *code, const QString &message) {
    return Response::postgrestError(status, QString::fromLatin1(code), message);
}

// Stored times without an offset are read as UTC, so rows may be written in the short form.
// Request cursors are held to a stricter rule, see `checkCursor`. The result is empty when the
// column holds no readable time.
std::optional<Instant> timeOf(const Json &row, const char *key) {
    return Instant::parseIso8601(columnText(row, key), Instant::MissingOffset::utc);
}

// Who calls: the user of the bearer token and their agent rows.
struct Caller {
    // Empty unless the token was verified, so an empty value is the test for an anonymous caller.
    QString userId;
    QHash<QString, QString> agentIdByWorkspace; // lower-case workspace id -> agent id
    // Looks the agent row up again by id and gives an empty object when none matches. It reads the
    // agents table without asking whether it exists. A filled `agentIdByWorkspace` already proves
    // that, because `callerOf` adds entries only from that table.
    Json agentOf(StandinServer &server, const QString &workspaceId) const {
        const QString agent = agentIdByWorkspace.value(workspaceId.toLower());
        for (const Json &row : server.tables().view(kChat, QStringLiteral("agents")))
            if (columnText(row, "id") == agent) return row;
        return Json::object();
    }
};

// Never refuses by itself: a bad token gives an empty `userId`, and a user without agent rows
// gives an empty map. Each handler decides which of the two it refuses and with what status.
Caller callerOf(StandinServer &server, const Request &request) {
    Caller caller;
    Json claims;
    // The claims are read only after the token verified, so the `sub` of a rejected token never
    // becomes the caller.
    if (server.verifyAccessToken(request.bearerToken(), &claims)) caller.userId = columnText(claims, "sub");
    // A verified user is still returned when there is no agents table. Such a caller passes the
    // 401 checks but belongs to no workspace.
    if (caller.userId.isEmpty() || !server.tables().has(kChat, QStringLiteral("agents"))) return caller;
    for (const Json &agent : server.tables().view(kChat, QStringLiteral("agents"))) {
        if (columnText(agent, "user_id") != caller.userId) continue;
        // Only an `active` column that is present and false shuts an agent out. A row that leaves
        // the column unset counts as active, so seeded agents need not name it.
        if (hasValue(agent, "active") && !truthy(agent, "active")) continue;
        // One agent is kept per workspace. If a user has two active rows in the same one, the
        // later row replaces the earlier. Keys are lower-cased here, so each lookup must
        // lower-case its workspace id too.
        caller.agentIdByWorkspace.insert(columnText(agent, "workspace_id").toLower(), columnText(agent, "id"));
    }
    return caller;
}

// Returns a copy of the row, so a handler may go on using it after it has written to the table.
// The fields then show the state before the write.
std::optional<Json> conversationOf(StandinServer &server, const QString &conversationId) {
    if (!server.tables().has(kChat, QStringLiteral("conversations"))) return std::nullopt;
    // The id matches whatever its case or surrounding spaces. Later steps should therefore use the
    // `id` of the row found and not the text from the request.
    const QString id = conversationId.trimmed().toLower();
    for (const Json &row : server.tables().view(kChat, QStringLiteral("conversations")))
        if (columnText(row, "id").toLower() == id) return row;
    return std::nullopt;
}

// The conversation, when the caller is an agent of its workspace; else the refusal.
std::optional<Response> checkConversation(StandinServer &server, const Caller &caller, const QString &conversationId,
                                          Json &conversation) {
    // Checked before the lookup, so an anonymous caller gets 401 for any id, and 403 is left for
    // signed-in callers.
    if (caller.userId.isEmpty()) return refuse(401, "PGRST301", QStringLiteral("JWT required"));
    const auto found = conversationOf(server, conversationId);
    // An unknown conversation and one of another workspace look the same from outside.
    if (!found || !caller.agentIdByWorkspace.contains(columnText(*found, "workspace_id").toLower()))
        return refuse(403, "42501", QStringLiteral("permission denied for conversation"));
    // Written only on success. After a refusal the caller's variable is left as it was and must
    // not be read.
    conversation = *found;
    return std::nullopt;
}

// A stored message as the view and the windows give it.
Json viewRow(const Json &stored, const Json &conversation) {
    // The checks below read `stored` and the defaults go into the copy, so no default can
    // influence a later one.
    Json row = stored;
    // The view's name for the column is added beside `conversation_id`, which stays in the row.
    row["conv_id"] = columnText(stored, "conversation_id");
    row["workspace_id"] = columnText(conversation, "workspace_id");
    if (!hasValue(stored, "channel")) row["channel"] = columnText(conversation, "channel");
    if (!hasValue(stored, "type")) row["type"] = "text";
    // Rows that keep their words in `body` get them as `text` too, but a `text` that has a value
    // wins.
    if (!hasValue(stored, "text") && hasValue(stored, "body")) row["text"] = stored["body"];
    if (!hasValue(stored, "updated_at") && hasValue(stored, "created_at")) row["updated_at"] = stored["created_at"];
    // Anything not exactly "outbound", a missing direction included, is treated as inbound. An
    // inbound row without status or role thus reads as "read" and "visitor", an outbound one as
    // "sent" and "assistant".
    const bool outbound = columnText(stored, "direction") == QLatin1String("outbound");
    if (!hasValue(stored, "status")) row["status"] = outbound ? "sent" : "read";
    if (!hasValue(stored, "sender_role")) row["sender_role"] = outbound ? "assistant" : "visitor";
    // An agent's message names its agent as the view does: the author line reads these.
    if (outbound && !hasValue(stored, "first_name") && !columnText(stored, "sender_name").trimmed().isEmpty())
        row["first_name"] = stored["sender_name"];
    // Metadata that is not an object, such as a string or an array, is replaced as a whole, so
    // readers can rely on finding an object here.
    if (!hasValue(stored, "metadata") || !stored["metadata"].is_object())
        row["metadata"] = Json{{"direction", outbound ? "outbound" : "inbound"}};
    // `archived` is a storage column and is no part of the row handed out. Code that needs it,
    // such as the message view's own skip, must read the stored row.
    row.erase("archived");
    return row;
}

// The rows of one store per conversation, newest first by (created_at, id); rebuilt only after
// a write to the store, so a page costs its own rows.
class WindowIndex {
public:
    // Holds the sort keys ready parsed and points at the table's own row. The pointer is good only
    // while the table is unchanged, so entries must not be used after a write to that table.
    struct Entry {
        Instant at;
        QString id;
        const Json *row;
    };
    using Entries = std::vector<Entry>;

    // Gives the entries of one conversation by reference into the index. The reference holds until
    // the next call that finds the table changed, since that call clears and refills the lists. A
    // handler should therefore fetch it within each request and not keep it.
    const Entries &of(MemoryTables &tables, const QString &table, const QString &conversationId) {
        // Shared empty list for a missing table or a conversation without rows, so the method can
        // return a reference in those cases as well.
        static const Entries none;
        if (!tables.has(kChat, table)) return none;
        Part &part = _parts[table];
        const quint64 revision = tables.revision(kChat, table);
        // `built` covers the first call, when the table's revision could happen to equal the
        // initial 0 and the empty part would pass for current.
        if (!part.built || revision != part.revision) {
            part.byConversation.clear();
            for (const Json &row : tables.view(kChat, table)) {
                // Values that are not objects have no columns to index, so they are left out and
                // not treated as messages.
                if (!row.is_object()) continue;
                // The conversation id is lower-cased here and again in the lookup below; the two
                // must stay alike. A row without a readable `created_at` is kept under a default
                // `Instant`, so it still has a fixed place in the order.
                part.byConversation[columnText(row, "conversation_id").toLower()].push_back(
                    Entry{timeOf(row, "created_at").value_or(Instant()), columnText(row, "id"), &row});
            }
            for (Entries &entries : part.byConversation)
                std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
                    // Both comparisons are turned round to put the newest first. With a at 10:00
                    // id "m1", b at 10:00 id "m2" and c at 09:00, the order is b, a, c.
                    // `windowAnswer` searches on exactly this order, so a change here must be
                    // matched there.
                    return a.at != b.at ? b.at < a.at : b.id < a.id;
                });
            // The revision was read before the rows were walked and is stored only once the lists
            // are sorted.
            part.revision = revision;
            part.built = true;
        }
        // `constFind` looks without inserting, so asking for an unknown conversation leaves no
        // empty list behind.
        const auto found = part.byConversation.constFind(conversationId.toLower());
        return found == part.byConversation.constEnd() ? none : *found;
    }

private:
    // The lists of one table together with the revision they were built from.
    struct Part {
        bool built = false;
        quint64 revision = 0;
        QHash<QString, Entries> byConversation;
    };
    // Keyed by table name alone, which is enough because every lookup is in the `chat` schema.
    QHash<QString, Part> _parts;
};

// A missing key and a value that is no JSON integer both give the fallback: "20" as a string or
// 20.0 counts as not given and raises no error. Range is left to the caller, which clamps the
// result.
int intParam(const Json &params, const char *key, int fallback) {
    const auto found = params.find(key);
    if (found == params.end() || !found->is_number_integer()) return fallback;
    return found->get<int>();
}

// A window older than the cursor: the rows newest first, then the cursors of the next window.
Json windowAnswer(const WindowIndex::Entries &entries, const Json &conversation, std::optional<Instant> before,
                  const QString &beforeId, int limit, bool keyset) {
    Json messages = Json::array();
    // Position in `entries` just past the last row taken. Comparing it with the size tells whether
    // older rows remain.
    qsizetype next = qsizetype(entries.size());
    // Without a cursor every entry qualifies. At exactly the cursor's time, an entry qualifies
    // only in keyset mode with an id given, and only if its own id is smaller. In time-only mode,
    // rows that share the cursor's time are left out.
    const auto older = [&](const WindowIndex::Entry &e) {
        if (!before) return true;
        if (e.at != *before) return e.at < *before;
        return keyset && !beforeId.isEmpty() && e.id < beforeId;
    };
    // First entry older than the cursor (entries are newest first).
    const auto first = std::partition_point(entries.begin(), entries.end(),
                                            [&](const WindowIndex::Entry &e) { return !older(e); });
    // Example with five rows and limit 2. The first page takes positions 0 and 1 and stops at 2,
    // so `next_before` is the time of position 1. The next page starts at position 2 if the times
    // differ. The third page takes position 4, reaches the end and reports `exhausted`.
    auto it = first;
    for (; it != entries.end() && int(messages.size()) < limit; ++it)
        if (older(*it)) messages.push_back(viewRow(*it->row, conversation));
    next = it - entries.begin();
    // Judged by position and not by a short page: if the last row just fills the limit, the answer
    // already says exhausted and saves the client an empty request.
    const bool exhausted = next >= qsizetype(entries.size());
    Json answer{{"messages", messages}, {"returned", messages.size()}, {"exhausted", exhausted}};
    if (!messages.empty() && !exhausted) {
        // The loop stepped past the last row it took, so `it - 1` is that row. The test for a
        // non-empty page keeps this from reaching before the start of the list.
        const WindowIndex::Entry &last = *(it - 1);
        // Written with microseconds, so that the cursor read back equals the entry's time. A
        // coarser form could repeat rows or leave some out at the page border.
        answer["next_before"] = last.at.toIsoUtcMicros();
        if (keyset) answer["next_before_message_id"] = last.id;
    } else {
        // Null ends the paging. In keyset mode `next_before_message_id` is then absent and not
        // null.
        answer["next_before"] = nullptr;
    }
    return answer;
}

// Looks at names only; values are left to the body. An unknown name gives the 404 that PostgREST
// sends when no function signature fits, so a misspelt parameter is noticed and not silently
// ignored.
std::optional<Response> checkParameters(const Json &params, const QStringList &allowed) {
    if (!params.is_object()) return refuse(400, "PGRST102", QStringLiteral("Empty or invalid json"));
    for (auto entry = params.begin(); entry != params.end(); ++entry)
        if (!allowed.contains(QString::fromStdString(entry.key())))
            return refuse(404, "PGRST202",
                          QStringLiteral("Could not find the function with parameter %1 in the schema cache")
                              .arg(QString::fromStdString(entry.key())));
    return std::nullopt;
}

// Leaves `cursor` empty and reports no refusal when the parameter is missing or empty. An empty
// cursor thus means "from the newest", while unreadable text is an error.
std::optional<Response> checkCursor(const Json &params, const char *key, std::optional<Instant> &cursor) {
    const QString text = columnText(params, key);
    if (text.isEmpty()) return std::nullopt;
    // The backend reads a time without zone as its own zone: the client sends UTC with "Z".
    cursor = Instant::parseIso8601(text, Instant::MissingOffset::reject);
    if (!cursor) return refuse(400, "22007", QStringLiteral("invalid input syntax for type timestamp with time zone"));
    return std::nullopt;
}

using Body = std::function<Response(const Json &params, const Json &conversation, const Caller &caller)>;

// A conversation RPC: known parameters only, the caller an agent of the conversation's workspace.
Handler conversationRpc(StandinServer &server, QStringList allowed, const char *idKey, Body body) {
    // The handler keeps a plain pointer, so the server must outlive it. `idKey` is likewise kept
    // as a pointer and not copied, so pass a string literal.
    StandinServer *self = &server;
    return [self, allowed = std::move(allowed), idKey, body = std::move(body)](const Request &request) {
        // A request that yields no JSON is treated as a call without parameters. It then fails on
        // the missing conversation id and not on its syntax.
        const Json params = request.json().value_or(Json::object());
        // Names are checked before the caller is known, so a wrong parameter gives 404 even
        // without a valid token.
        if (auto refused = checkParameters(params, allowed)) return *refused;
        const Caller caller = callerOf(*self, request);
        Json conversation;
        if (auto refused = checkConversation(*self, caller, columnText(params, idKey), conversation)) return *refused;
        // The body can count on allowed names, a signed-in caller and a conversation in one of the
        // caller's workspaces. It must still check the parameter values itself.
        return body(params, conversation, caller);
    };
}

} // namespace chatrpcs

void installChatRpcs(StandinServer &server) {
    using namespace chatrpcs;
    // Held by shared pointer because several handlers capture it and outlive this function.
    // Sharing one index lets the window, header and WhatsApp status calls use the same sorted
    // lists.
    auto index = std::make_shared<WindowIndex>();
    StandinServer *self = &server;

    // `p_before` and `p_limit` shape the answer. The other names are listed so that a call
    // carrying them is not refused.
    const QStringList windowParameters{QStringLiteral("p_conversation_id"), QStringLiteral("p_window_days"),
                                       QStringLiteral("p_limit"), QStringLiteral("p_backtrack_max"),
                                       QStringLiteral("p_before")};
    // Builds the body for one table and its largest page. The two live versions differ from the
    // archive only in these two arguments.
    const auto window = [self, index](const QString &table, int maxLimit) {
        return [self, index, table, maxLimit](const Json &params, const Json &conversation, const Caller &) {
            std::optional<Instant> before;
            if (auto refused = checkCursor(params, "p_before", before)) return *refused;
            // The limit is 50 when not given and is pulled into range, never refused: 0 becomes 1,
            // and 500 against the archive becomes 100. At least 1 matters, because a page of zero
            // rows would give no cursor to go on with.
            const int limit = std::clamp(intParam(params, "p_limit", 50), 1, maxLimit);
            const auto &entries = index->of(self->tables(), table, columnText(conversation, "id"));
            return Response::json(windowAnswer(entries, conversation, before, QString(), limit, false));
        };
    };
    // Versions 1 and 2 answer alike, from the live table with pages of up to 5000 rows.
    server.onRpc(QStringLiteral("fetch_messages_window_v2"),
                 conversationRpc(server, windowParameters, "p_conversation_id", window(QStringLiteral("messages"), 5000)), kChat);
    server.onRpc(QStringLiteral("fetch_messages_window_v1"),
                 conversationRpc(server, windowParameters, "p_conversation_id", window(QStringLiteral("messages"), 5000)), kChat);
    // Same paging over the archived rows. The two stores are paged apart, and no answer mixes
    // them.
    server.onRpc(QStringLiteral("fetch_messages_window_archive_v1"),
                 conversationRpc(server, windowParameters, "p_conversation_id",
                                 window(QStringLiteral("messages_archive"), 100)),
                 kChat);
    // The cursor here is a pair of time and id, so messages with the same `created_at` can be
    // split between two pages without losing any.
    server.onRpc(QStringLiteral("fetch_messages_window_keyset_v1"),
                 conversationRpc(server,
                                 {QStringLiteral("p_conversation_id"), QStringLiteral("p_limit"),
                                  QStringLiteral("p_before_created_at"), QStringLiteral("p_before_message_id")},
                                 "p_conversation_id",
                                 [self, index](const Json &params, const Json &conversation, const Caller &) {
                                     std::optional<Instant> before;
                                     // The id counts only together with a time. Without
                                     // `p_before_created_at` the window starts at the newest row
                                     // whatever id is sent.
                                     if (auto refused = checkCursor(params, "p_before_created_at", before)) return *refused;
                                     const int limit = std::clamp(intParam(params, "p_limit", 50), 1, 5000);
                                     const auto &entries = index->of(self->tables(), QStringLiteral("messages"),
                                                                     columnText(conversation, "id"));
                                     return Response::json(windowAnswer(entries, conversation, before,
                                                                        columnText(params, "p_before_message_id"), limit, true));
                                 }),
                 kChat);

    // The message view: the caller's workspaces only, then the request's own filters.
    server.onTable(
        QStringLiteral("messages_ui_v1"),
        [self](const Request &request) {
            // The view is computed from two tables, so there is no row of its own that a write
            // could change.
            if (request.method != "GET") return refuse(405, "PGRST105", QStringLiteral("read-only view"));
            const Caller caller = callerOf(*self, request);
            if (caller.userId.isEmpty()) return refuse(401, "PGRST301", QStringLiteral("JWT required"));
            QString error;
            // Filter, order and select are all parsed before any row is read, so a malformed query
            // fails the same way on empty tables.
            const auto filter = postgrest::parseFilters(request.query, &error);
            if (!filter) return refuse(400, "PGRST100", error);
            const auto order = postgrest::parseOrder(request.queryValue(QStringLiteral("order")), &error);
            if (!order) return refuse(400, "PGRST100", error);
            const auto select = postgrest::parseSelect(request.queryValue(QStringLiteral("select")), &error);
            if (!select) return refuse(400, "PGRST100", error);
            // The view's columns: the message's, the names it adds (see `viewRow`) and the
            // sender's and button's columns the view joins in (null here).
            QSet<QString> known;
            // Taken from the table at request time, so columns a case adds to its messages can be
            // selected without a change here.
            for (const QString &column : self->tables().columns(kChat, QStringLiteral("messages"))) known.insert(column);
            for (const char *added : {"conv_id", "updated_at", "sender_role", "first_name", "sender", "member_id",
                                      "sender_member_id", "assistant_id", "sender_external_contact_id", "normalized_text",
                                      "button_text"})
                known.insert(QString::fromLatin1(added));
            if (auto refusal = postgrest::refuseUnknownColumns(QStringLiteral("messages_ui_v1"), *select, known)) return *refusal;
            // Serves as both join and access check: it holds only conversations of the caller's
            // workspaces, so a message that finds no match is dropped. The row is also needed for
            // the defaults in `viewRow`.
            QHash<QString, Json> conversations;
            if (self->tables().has(kChat, QStringLiteral("conversations")))
                for (const Json &row : self->tables().view(kChat, QStringLiteral("conversations")))
                    if (caller.agentIdByWorkspace.contains(columnText(row, "workspace_id").toLower()))
                        conversations.insert(columnText(row, "id").toLower(), row);
            std::vector<Json> rows;
            if (self->tables().has(kChat, QStringLiteral("messages")))
                for (const Json &stored : self->tables().view(kChat, QStringLiteral("messages"))) {
                    // Must be read from the stored row, because `viewRow` removes the column.
                    if (truthy(stored, "archived")) continue;
                    const auto conversation = conversations.constFind(columnText(stored, "conversation_id").toLower());
                    if (conversation == conversations.constEnd()) continue;
                    Json row = viewRow(stored, *conversation);
                    // Filters run on the finished view row, so they see its defaults. A filter for
                    // status "sent" also finds an outbound message stored without a status.
                    if (postgrest::matches(*filter, row)) rows.push_back(std::move(row));
                }
            // Sorting comes before the cut, so the limit keeps the first rows of the requested
            // order and not of the table's.
            postgrest::sortRows(rows, *order);
            bool ok = false;
            const qint64 limit = request.queryValue(QStringLiteral("limit")).toLongLong(&ok);
            // A missing, unreadable or negative limit leaves all rows in, while 0 is a valid limit
            // and gives an empty list.
            if (ok && limit >= 0 && qint64(rows.size()) > limit) rows.resize(size_t(limit));
            Json answer = Json::array();
            // Columns are cut down last, so a request can sort and filter by a column it does not
            // select.
            for (Json &row : rows) answer.push_back(postgrest::project(row, *select));
            return postgrest::shapeResult(request, Response::json(answer));
        },
        kChat);

    // The support inbox as the guard's blocker label reads it: the caller's conversations only.
    server.onTable(
        QStringLiteral("support_inbox_conversations_v1"),
        [self](const Request &request) {
            if (request.method != "GET") return refuse(405, "PGRST105", QStringLiteral("read-only view"));
            const Caller caller = callerOf(*self, request);
            if (caller.userId.isEmpty()) return refuse(401, "PGRST301", QStringLiteral("JWT required"));
            QString error;
            const auto filter = postgrest::parseFilters(request.query, &error);
            if (!filter) return refuse(400, "PGRST100", error);
            const auto select = postgrest::parseSelect(request.queryValue(QStringLiteral("select")), &error);
            if (!select) return refuse(400, "PGRST100", error);
            // The view's columns: the conversation's and the names it adds, or, for a backend
            // whose view lacks some, those the table "support_inbox_view_columns" lists. A read
            // of any other fails as the database would.
            QSet<QString> known;
            // The table's mere presence replaces the whole default set. Present but empty, it
            // makes no column known, so a case using it must list every column the client may
            // read.
            if (self->tables().has(kChat, QStringLiteral("support_inbox_view_columns"))) {
                for (const Json &column : self->tables().view(kChat, QStringLiteral("support_inbox_view_columns")))
                    known.insert(columnText(column, "name"));
            } else {
                for (const QString &column : self->tables().columns(kChat, QStringLiteral("conversations"))) known.insert(column);
                // The names the view adds to the conversation's: the inbox row's, the customer's
                // identity as the header reads it, and the first label.
                for (const char *added :
                     {"conv_id", "phone", "last_text", "last_time", "last_created_at", "label_id", "raw_display_name",
                      "raw_whatsapp_display_name", "wa_display_name", "whatsapp_display_name", "contact_display_name",
                      "requester_display_name", "computed_display_name", "member_display_name",
                      "unknown_contact_display_name", "phone_norm", "avatar_url", "contact_age_label", "profile_kind",
                      "is_member_resolved"})
                    known.insert(QString::fromLatin1(added));
            }
            if (auto refusal = postgrest::refuseUnknownColumns(QStringLiteral("support_inbox_conversations_v1"), *select, known))
                return *refusal;
            Json answer = Json::array();
            if (self->tables().has(kChat, QStringLiteral("conversations")))
                for (const Json &stored : self->tables().view(kChat, QStringLiteral("conversations"))) {
                    // Skips conversations of other workspaces silently, so the answer gives no
                    // hint that they exist.
                    if (!caller.agentIdByWorkspace.contains(columnText(stored, "workspace_id").toLower())) continue;
                    // Members' and direct conversations are no support-inbox rows.
                    const QString kind = columnText(stored, "kind").toLower();
                    // A conversation without a kind counts as support, so simple seeded rows
                    // appear in the inbox.
                    if (!kind.isEmpty() && kind != QLatin1String("support")) continue;
                    Json row = stored;
                    row["conv_id"] = columnText(stored, "id");
                    // The customer's number, as the support inbox rows carry it.
                    const QString phone = columnText(stored, "contact_phone");
                    // Only a contact phone starting with "+" is taken over, and never over a
                    // `phone` the row already has. Other forms of the contact value leave the
                    // column as stored.
                    if (columnText(stored, "phone").isEmpty() && phone.startsWith(QLatin1Char('+'))) row["phone"] = phone;
                    // The view names the last message as the inbox rows do.
                    row["last_text"] = json::member(stored, "last_message_preview");
                    row["last_time"] = json::member(stored, "last_message_at");
                    // Matching comes after the added names are set, so `conv_id`, `phone` or
                    // `last_time` can be filtered on like stored columns.
                    if (postgrest::matches(*filter, row)) answer.push_back(postgrest::project(row, *select));
                }
            return postgrest::shapeResult(request, Response::json(answer));
        },
        kChat);

    const QStringList conversationOnly{QStringLiteral("p_conversation_id")};
    // The stored row is the call's only effect; the conversation itself does not change. The
    // parameters are kept as sent, beside the id as the conversation row spells it.
    const auto recordCall = [self](const char *table) {
        return [self, table](const Json &params, const Json &conversation, const Caller &caller) {
            self->insertRow(QString::fromLatin1(table),
                            Json{{"conversation_id", columnText(conversation, "id")},
                                 {"user_id", caller.userId},
                                 {"params", params}},
                            kChat);
            return Response::json(nullptr);
        };
    };
    server.onRpc(QStringLiteral("support_touch_open_conversation_v5"),
                 conversationRpc(server, conversationOnly, "p_conversation_id", recordCall("open_conversation_touches")), kChat);
    server.onRpc(QStringLiteral("support_close_open_conversation_v5"),
                 conversationRpc(server, conversationOnly, "p_conversation_id", recordCall("open_conversation_closes")), kChat);

    // Direct conversations name their counterpart; others are refused as the backend does.
    server.onRpc(QStringLiteral("direct_block_status_v1"),
                 conversationRpc(server, conversationOnly, "p_conversation_id",
                                 [](const Json &, const Json &conversation, const Caller &) {
                                     // A conversation without a kind is refused too, since an
                                     // empty text is not "direct".
                                     if (columnText(conversation, "kind").toLower() != QLatin1String("direct"))
                                         return refuse(400, "P0001", QStringLiteral("NOT_DIRECT_CONVERSATION"));
                                     // The answer is a list of one row, the form PostgREST gives
                                     // to functions that return a set. A client reads the first
                                     // element.
                                     return Response::json(Json::array(
                                         {Json{{"other_member_id", columnText(conversation, "other_member_id")},
                                               {"blocked_by_me", truthy(conversation, "blocked_by_me")},
                                               {"blocked_by_other", truthy(conversation, "blocked_by_other")}}}));
                                 }),
                 kChat);
    server.onRpc(QStringLiteral("unblock_member_in_direct_conversation_v1"),
                 conversationRpc(server, conversationOnly, "p_conversation_id",
                                 [self](const Json &, const Json &conversation, const Caller &) {
                                     // Taken from the row found and not from the request. The
                                     // update compares ids exactly, whereas the lookup ignored
                                     // case and spaces, so the request's own spelling could match
                                     // nothing.
                                     const QString id = columnText(conversation, "id");
                                     self->updateRows(QStringLiteral("conversations"),
                                                      [id](const Json &row) { return columnText(row, "id") == id; },
                                                      Json{{"blocked_by_me", false}}, kChat);
                                     return Response::json(nullptr);
                                 }),
                 kChat);
    // These two calls name a member and no conversation, so they cannot use `conversationRpc` and
    // repeat its parameter check themselves.
    const auto memberBlock = [self](bool block) {
        return [self, block](const Request &request) {
            const Json params = request.json().value_or(Json::object());
            if (auto refused = checkParameters(params, {QStringLiteral("p_blocked_member_id")})) return *refused;
            const Caller caller = callerOf(*self, request);
            // An agent row in any workspace is enough. An anonymous caller has none either and so
            // gets 403 here, not the 401 of the conversation calls.
            if (caller.agentIdByWorkspace.isEmpty()) return refuse(403, "42501", QStringLiteral("permission denied"));
            const QString member = columnText(params, "p_blocked_member_id");
            if (member.isEmpty()) return refuse(400, "P0001", QStringLiteral("MEMBER_REQUIRED"));
            if (block)
                self->insertRow(QStringLiteral("member_blocks"), Json{{"user_id", caller.userId}, {"member_id", member}}, kChat);
            else
                self->deleteRows(QStringLiteral("member_blocks"),
                                 [&](const Json &row) {
                                     // Both columns must match, so one user's unblock leaves the
                                     // blocks set by others in place.
                                     return columnText(row, "user_id") == caller.userId && columnText(row, "member_id") == member;
                                 },
                                 kChat);
            return Response::json(nullptr);
        };
    };
    server.onRpc(QStringLiteral("block_member_v1"), memberBlock(true), kChat);
    server.onRpc(QStringLiteral("unblock_member_v1"), memberBlock(false), kChat);

    // The window from the newest inbound message of the live store.
    server.onRpc(QStringLiteral("whatsapp_window_status_v1"),
                 conversationRpc(server, conversationOnly, "p_conversation_id",
                                 [self, index](const Json &, const Json &conversation, const Caller &) {
                                     // Entries run newest first, so the first one that is not
                                     // outbound is the latest inbound message and the search can
                                     // stop there. A message without a direction counts as
                                     // inbound, as in `viewRow`.
                                     std::optional<Instant> lastInbound;
                                     for (const auto &entry : index->of(self->tables(), QStringLiteral("messages"),
                                                                        columnText(conversation, "id")))
                                         if (columnText(*entry.row, "direction") != QLatin1String("outbound")) {
                                             lastInbound = entry.at;
                                             break;
                                         }
                                     // With no inbound message there is no time to report, so the
                                     // row holds `is_open` alone and readers must allow for the
                                     // missing fields.
                                     if (!lastInbound) return Response::json(Json::array({Json{{"is_open", false}}}));
                                     // 24 hours in microseconds: 86,400 seconds times 1,000,000.
                                     const Instant expires = lastInbound->plusMicros(86'400'000'000LL);
                                     // The server's clock and not the system's, so moving that
                                     // clock can close the window without waiting.
                                     const Instant now = self->clock().now();
                                     // Whole seconds, rounded down and never below 0. With half a
                                     // second left this is 0, so `is_open` is already false and
                                     // the two fields never disagree.
                                     const qint64 remaining = std::max<qint64>(0, expires.microsSince(now) / 1'000'000);
                                     return Response::json(Json::array({Json{{"last_inbound_at", lastInbound->toIsoUtcMicros()},
                                                                             {"expires_at", expires.toIsoUtcMicros()},
                                                                             {"seconds_remaining", remaining},
                                                                             {"is_open", remaining > 0}}}));
                                 }),
                 kChat);

    const auto header = [self, index](bool v3) {
        return [self, index, v3](const Json &, const Json &conversation, const Caller &) {
            // A true `header_v3_missing` on the conversation makes version 3 answer as if the
            // function did not exist, while version 2 goes on working. This lets a case exercise a
            // client's fallback per conversation.
            if (v3 && truthy(conversation, "header_v3_missing"))
                return refuse(404, "PGRST202",
                              QStringLiteral("Could not find the function chat.support_conversation_header_v3 in the schema cache"));
            const QString id = columnText(conversation, "id");
            const auto &live = index->of(self->tables(), QStringLiteral("messages"), id);
            // Any archived row is enough for "mixed", even when the live store has none for this
            // conversation. "hot" means that nothing is archived.
            const auto &archived = index->of(self->tables(), QStringLiteral("messages_archive"), id);
            Json row{{"conv_id", id},
                     {"channel", columnText(conversation, "channel")},
                     {"has_archived_messages", !archived.empty()},
                     {"storage_bucket", archived.empty() ? "hot" : "mixed"}};
            // The time is the `created_at` the index sorts by, taken from the first and so newest
            // live entry. Null means the live store is empty, even if archived messages exist.
            row["latest_message_updated_at"] = live.empty() ? Json(nullptr) : Json(live.front().at.toIsoUtcMicros());
            return Response::json(Json::array({row}));
        };
    };
    server.onRpc(QStringLiteral("support_conversation_header_v3"),
                 conversationRpc(server, {QStringLiteral("p_conv_id")}, "p_conv_id", header(true)), kChat);
    server.onRpc(QStringLiteral("support_conversation_header_v2"),
                 conversationRpc(server, {QStringLiteral("p_conv_id")}, "p_conv_id", header(false)), kChat);

    // Read marks: the time must name its zone.
    server.onRpc(QStringLiteral("mark_read_v2"),
                 conversationRpc(server, {QStringLiteral("conversation_id"), QStringLiteral("read_at")}, "conversation_id",
                                 [self](const Json &params, const Json &conversation, const Caller &) {
                                     std::optional<Instant> at;
                                     // Uses the cursor check for its strict reading, so a time
                                     // without a zone is refused before anything is written. A
                                     // missing time is accepted, and `unread_count` is cleared all
                                     // the same.
                                     if (auto refused = checkCursor(params, "read_at", at)) return *refused;
                                     const QString id = columnText(conversation, "id");
                                     self->updateRows(QStringLiteral("conversations"),
                                                      [id](const Json &row) { return columnText(row, "id") == id; },
                                                      Json{{"unread_count", 0}, {"last_read_at", at ? at->toIsoUtcMicros() : QString()}},
                                                      kChat);
                                     return Response::json(nullptr);
                                 }),
                 kChat);
    server.onRpc(QStringLiteral("mark_unread_v2"),
                 conversationRpc(server, {QStringLiteral("conversation_id")}, "conversation_id",
                                 [self](const Json &, const Json &conversation, const Caller &) {
                                     const QString id = columnText(conversation, "id");
                                     // Sets the count to 1 and does not add to it, so marking
                                     // twice changes nothing more. `last_read_at` stays as it was.
                                     self->updateRows(QStringLiteral("conversations"),
                                                      [id](const Json &row) { return columnText(row, "id") == id; },
                                                      Json{{"unread_count", 1}}, kChat);
                                     return Response::json(nullptr);
                                 }),
                 kChat);

    // The chat header's conversation mutations: each changes the stored row (raising its row
    // change) and answers nothing. Blacklisting with the header's block reason also blocks.
    const auto mutation = [self](std::function<void(const Json &params, Json &patch, const QString &now)> change) {
        // Takes a function that fills in the patch and does the rest itself. Columns the patch
        // does not name keep their values, so each mutation must list all it wants changed, nulls
        // included.
        return [self, change](const Json &params, const Json &conversation, const Caller &) {
            const QString id = columnText(conversation, "id");
            Json patch = Json::object();
            // Read once per call, so `updated_at` equals the other times the same mutation writes,
            // such as `blacklisted_at`.
            const QString now = self->clock().now().toIsoUtcMicros();
            change(params, patch, now);
            // Set after `change` has run, so no mutation can leave it out or give it another
            // value.
            patch["updated_at"] = now;
            self->updateRows(QStringLiteral("conversations"), [id](const Json &row) { return columnText(row, "id") == id; },
                             patch, kChat);
            return Response::json(nullptr);
        };
    };
    const QStringList withReason{QStringLiteral("p_conversation_id"), QStringLiteral("p_reason")};
    server.onRpc(QStringLiteral("support_archive_conversation_v1"),
                 conversationRpc(server, conversationOnly, "p_conversation_id",
                                 mutation([](const Json &, Json &patch, const QString &now) {
                                     // Both status columns are written together, here and in the
                                     // unarchive and delete calls, so that readers of either one
                                     // see the same state.
                                     patch["status"] = "closed";
                                     patch["conversation_status"] = "closed";
                                     patch["archived"] = true;
                                     patch["unread_count"] = 0;
                                     patch["storage_bucket"] = "cold";
                                     patch["storage_archived_at"] = now;
                                 })),
                 kChat);
    server.onRpc(QStringLiteral("support_unarchive_conversation_v1"),
                 conversationRpc(server, conversationOnly, "p_conversation_id",
                                 mutation([](const Json &, Json &patch, const QString &) {
                                     // Undoes the archive's state but not its clearing of
                                     // `unread_count`, whose earlier value is not kept anywhere.
                                     patch["status"] = "open";
                                     patch["conversation_status"] = "open";
                                     patch["archived"] = false;
                                     patch["storage_bucket"] = "hot";
                                     patch["storage_archived_at"] = nullptr;
                                 })),
                 kChat);
    server.onRpc(QStringLiteral("support_blacklist_conversation_v1"),
                 conversationRpc(server, withReason, "p_conversation_id",
                                 mutation([](const Json &params, Json &patch, const QString &now) {
                                     const QString reason = columnText(params, "p_reason");
                                     patch["is_blacklisted"] = true;
                                     patch["blacklisted_at"] = now;
                                     // An empty or missing reason is stored as null, so readers
                                     // need to test for one kind of "no reason" only.
                                     patch["blacklisted_reason"] = reason.isEmpty() ? Json(nullptr) : Json(reason);
                                     // The comparison is exact. Any other reason blacklists the
                                     // conversation and leaves the block columns untouched.
                                     if (reason == QLatin1String("blocked_from_chat_header")) {
                                         patch["is_blocked"] = true;
                                         patch["blocked_at"] = now;
                                         patch["blocked_reason"] = reason;
                                     }
                                 })),
                 kChat);
    server.onRpc(QStringLiteral("support_unblacklist_conversation_v1"),
                 conversationRpc(server, withReason, "p_conversation_id",
                                 mutation([](const Json &, Json &patch, const QString &) {
                                     // Clears the blacklist columns only. A block set along with
                                     // the blacklisting stays until the `wa-block-users` function
                                     // lifts it. `p_reason` is accepted but not stored.
                                     patch["is_blacklisted"] = false;
                                     patch["blacklisted_at"] = nullptr;
                                     patch["blacklisted_reason"] = nullptr;
                                 })),
                 kChat);
    server.onRpc(QStringLiteral("support_delete_conversation_v1"),
                 conversationRpc(server, conversationOnly, "p_conversation_id",
                                 mutation([](const Json &, Json &patch, const QString &now) {
                                     // A soft delete: the row stays in the table with a time in
                                     // `deleted_at`, so the conversation can still be looked up by
                                     // id.
                                     patch["deleted_at"] = now;
                                     patch["status"] = "closed";
                                     patch["conversation_status"] = "closed";
                                 })),
                 kChat);

    // The WhatsApp block function of the chat page: "unblock" clears the conversation's block
    // and its contact's; the answer is {"ok": true} or {"ok": false, "error": CODE}.
    server.onFunction(QStringLiteral("wa-block-users"), [self](const Request &request) {
        const Json body = request.json().value_or(Json::object());
        const Caller caller = callerOf(*self, request);
        Json conversation;
        // Tested apart from `checkConversation`, because this function answers with its own error
        // shape and has to tell a missing sign-in from a missing conversation.
        if (caller.userId.isEmpty()) return Response::json(Json{{"ok", false}, {"error", "UNAUTHORIZED"}}, 401);
        // Only the fact of a refusal is used; its 403 is replaced by a 404 in the function's own
        // form.
        if (checkConversation(*self, caller, columnText(body, "conversation_id"), conversation))
            return Response::json(Json{{"ok", false}, {"error", "CONVERSATION_NOT_FOUND"}}, 404);
        const QString action = columnText(body, "action");
        // Given without an error status, unlike the two answers above, so a client has to look at
        // `ok` and not just at the HTTP status.
        if (action != QLatin1String("unblock") && action != QLatin1String("block"))
            return Response::json(Json{{"ok", false}, {"error", "INVALID_ACTION"}});
        const bool blocked = action == QLatin1String("block");
        const QString now = self->clock().now().toIsoUtcMicros();
        const QString reason = columnText(body, "reason");
        // One patch covers both directions. Blocking sets the time and a non-empty reason.
        // Unblocking nulls both, even if the request carried a reason.
        Json patch{{"is_blocked", blocked},
                   {"blocked_at", blocked ? Json(now) : Json(nullptr)},
                   {"blocked_reason", blocked && !reason.isEmpty() ? Json(reason) : Json(nullptr)},
                   {"updated_at", now}};
        const QString id = columnText(conversation, "id");
        self->updateRows(QStringLiteral("conversations"), [id](const Json &row) { return columnText(row, "id") == id; },
                         patch, kChat);
        const QString contact = columnText(conversation, "external_contact_id");
        // A conversation without a contact, or a case without a contacts table, still succeeds;
        // just the second update is left out.
        if (!contact.isEmpty() && self->tables().has(kChat, QStringLiteral("external_contacts")))
            self->updateRows(QStringLiteral("external_contacts"),
                             [contact](const Json &row) { return columnText(row, "id") == contact; },
                             Json{{"is_blocked", blocked}, {"blocked_reason", patch["blocked_reason"]},
                                  {"blocked_at", patch["blocked_at"]}},
                             kChat);
        return Response::json(Json{{"ok", true}});
    });

    // Who the caller is: their agent id, and whether the backend counts them as the owner.
    const auto firstAgent = [self](const Request &request) -> std::optional<Json> {
        const Caller caller = callerOf(*self, request);
        // Returns on the first pass, so it uses one agent at most. The keys of a `QHash` have no
        // fixed order, so the result is certain only for a caller with a single workspace.
        for (const QString &workspace : caller.agentIdByWorkspace.keys()) return caller.agentOf(*self, workspace);
        return std::nullopt;
    };
    server.onRpc(QStringLiteral("current_member_id"),
                 [firstAgent](const Request &request) {
                     const auto agent = firstAgent(request);
                     // A caller without an agent gets null and no refusal, so a client can ask
                     // this before it knows who is signed in.
                     return Response::json(agent ? Json(columnText(*agent, "id")) : Json(nullptr));
                 },
                 kChat);
    server.onRpc(QStringLiteral("kavelin_current_principal_owner_v1"),
                 [firstAgent](const Request &request) {
                     const auto agent = firstAgent(request);
                     // Plain true or false: no agent at all gives false, and the role is compared
                     // without regard to case.
                     return Response::json(agent && columnText(*agent, "role").toLower() == QLatin1String("owner"));
                 },
                 kChat);
}

} // namespace standin
