/*
 * Serves the labels, label groups and conversation-label links of schema "chat" from the server's
 * in-memory tables, together with the RPCs that change them. installLabelRpcs makes sure the
 * tables exist, seeding a catalog where there is none, and then registers the handlers. Reads and
 * RPCs turn the bearer token into the set of workspaces where the caller is an active agent and
 * answer only within that set. Which labels a conversation carries is held twice, as rows of
 * conversation_labels and as the label_ids array of the conversation, so the RPCs that set or
 * delete labels write both. Upserts and deletes also raise a revision counter per workspace.
 */
#include "standin/rpc/label_rpcs.h"

#include "standin/memory_tables.h"
#include "standin/postgrest_query.h"
#include "standin/standin_server.h"

#include "runtime/ids/uuid.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <optional>

namespace standin {
namespace label_rpcs_detail {

const QString kChat = QStringLiteral("chat");
// Upper bound on the rows of one read. A request for more is cut to this number without an error,
// so a reader has to page with offset.
constexpr qint64 kRowCap = 1000;

// Strings come back trimmed and integers as decimal text. Null, booleans, fractions, arrays and
// objects give an empty string, which callers read as "not set".
QString textOf(const Json &row, const char *key) {
    const Json &value = json::member(row, key);
    if (value.is_string()) return json::string(value).trimmed();
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    return {};
}

// Ids compare without regard to letter case. Two empty ids are not the same, so a row that lacks
// an id can't match a request that lacks one.
bool sameId(const QString &a, const QString &b) { return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0; }

// Returns a reference, so a table that doesn't exist is answered by a static empty vector that
// outlives the call. Callers can loop over the result without testing for the table first.
const std::vector<Json> &tableView(StandinServer &server, const char *table) {
    static const std::vector<Json> none;
    if (!server.tables().has(kChat, QString::fromLatin1(table))) return none;
    return server.tables().view(kChat, QString::fromLatin1(table));
}

// The workspaces where the bearer of the request is an active agent; empty without a token.
QSet<QString> callerWorkspaces(StandinServer &server, const Request &request, QString *userId = nullptr) {
    Json claims;
    QSet<QString> workspaces;
    // On a refused token this returns before userId is written. The caller's string stays empty,
    // and that is how handlers tell a 401 from a known user who has no workspace.
    if (!server.verifyAccessToken(request.bearerToken(), &claims)) return workspaces;
    const QString user = textOf(claims, "sub");
    if (userId) *userId = user;
    for (const Json &agent : tableView(server, "agents")) {
        if (!sameId(textOf(agent, "user_id"), user)) continue;
        const Json &active = json::member(agent, "active");
        // Only an explicit false shuts an agent out. A row without the column, or with a value
        // that isn't a boolean, counts as active.
        if (active.is_boolean() && !active.get<bool>()) continue;
        if (!textOf(agent, "archived_at").isEmpty()) continue;
        // Stored in lower case because QSet::contains is case-sensitive. Every lookup in this set
        // must lower its argument first.
        workspaces.insert(textOf(agent, "workspace_id").toLower());
    }
    return workspaces;
}

Response refuse(int status, const char *code, const QString &message) {
    return Response::postgrestError(status, QString::fromLatin1(code), message);
}

// A REST read of `rows` with the filter, order and select grammar, then offset and limit, and
// never more than the row cap.
Response cappedRead(const Request &request, std::vector<Json> rows, const QString &relation = QString(),
                    const QSet<QString> &columns = {}) {
    // Filter, select, columns and order are checked before any row is touched, so a malformed
    // query gets its 400 even when no row would have matched.
    QString error;
    const auto filter = postgrest::parseFilters(request.query, &error);
    if (!filter) return refuse(400, "PGRST100", error);
    const auto select = postgrest::parseSelect(request.queryValue(QStringLiteral("select")).isEmpty()
                                                   ? QStringLiteral("*")
                                                   : request.queryValue(QStringLiteral("select")),
                                               &error);
    if (!select) return refuse(400, "PGRST100", error);
    // An empty column set means the columns aren't known, and the check is skipped.
    if (!columns.isEmpty())
        if (auto refusal = postgrest::refuseUnknownColumns(relation, *select, columns)) return *refusal;
    const auto order = postgrest::parseOrder(request.queryValue(QStringLiteral("order")), &error);
    if (!order) return refuse(400, "PGRST100", error);
    std::vector<Json> matching;
    // The rows are this function's own copy, so the matching ones can be moved out rather than
    // copied again.
    for (Json &row : rows)
        if (postgrest::matches(*filter, row)) matching.push_back(std::move(row));
    // Sorting comes before the window is cut, otherwise offset and limit would page through
    // storage order.
    postgrest::sortRows(matching, *order);
    bool ok = false;
    // A missing, unreadable or negative offset counts as 0.
    qint64 offset = request.queryValue(QStringLiteral("offset")).toLongLong(&ok);
    if (!ok || offset < 0) offset = 0;
    qint64 limit = request.queryValue(QStringLiteral("limit")).toLongLong(&ok);
    // A missing, unreadable, negative or too large limit becomes the cap: limit=5000 and limit=-1
    // both give at most 1000 rows. limit=0 is kept and gives an empty array.
    if (!ok || limit < 0 || limit > kRowCap) limit = kRowCap;
    Json answer = Json::array();
    // With 1000 matching rows, offset=990 and limit=20 this yields rows 990 to 999. An offset past
    // the end fails the first test at once and leaves the answer empty.
    for (qint64 i = offset; i < qint64(matching.size()) && i < offset + limit; ++i)
        answer.push_back(postgrest::project(matching[size_t(i)], *select));
    return postgrest::shapeResult(request, Response::json(answer));
}

// GET through the capped read of the caller's rows; writes as the in-memory table does.
Handler workspaceTable(StandinServer &server, const char *table, std::function<QString(const Json &row)> workspaceOf) {
    // The handler is kept by the server and holds a QPointer rather than a reference, so a call
    // after the server is gone finds null and answers 503.
    QPointer<StandinServer> self(&server);
    const QString name = QString::fromLatin1(table);
    return [self, name, workspaceOf](const Request &request) {
        if (!self) return refuse(503, "PGRST000", QStringLiteral("unavailable"));
        if (request.method != "GET" && request.method != "HEAD") return self->tables().handle(request, kChat, name);
        QString user;
        const QSet<QString> workspaces = callerWorkspaces(*self, request, &user);
        // Without a user the token was refused or had no "sub". A valid user who is an agent
        // nowhere passes this test and gets an empty list instead.
        if (user.isEmpty()) return refuse(401, "PGRST301", QStringLiteral("JWT required"));
        std::vector<Json> rows;
        // The table is read without testing that it exists. installLabelRpcs creates the three
        // tables before it registers these handlers, and that order has to stay.
        for (const Json &row : self->tables().view(kChat, name))
            if (workspaces.contains(workspaceOf(row).toLower())) rows.push_back(row);
        // The column names let cappedRead refuse a select that names a column the table doesn't
        // have.
        const QStringList names = self->tables().columns(kChat, name);
        return cappedRead(request, std::move(rows), name, QSet<QString>(names.begin(), names.end()));
    };
}

// One label group to create in each workspace. The suffix isn't stored as such; it goes into the
// derived group id, so changing it changes the id.
struct GroupSeed {
    const char *suffix;
    const char *name;
    const char *channel;
    int sortOrder;
};

// Per workspace: the visitors' catalog (two groups, on "whatsapp" and "visitors"), the
// members' and Messenger's, and an empty group.
const GroupSeed kGroups[] = {
    {"g01", "Suivi client", "whatsapp", 30},
    {"g02", "Priorité", "visitors", 20},
    {"g03", "Équipe", "members", 10},
    {"g04", "Messenger", "messenger", 5},
    {"g05", "Archives", "visitors", 0},
};

// A version 5 UUID is a hash of its input, so the same workspace and suffix give the same id at
// every call. That lets the upsert RPC name group "g02" without looking it up. The workspace is
// hashed as text, so it must be passed in lower case, as both callers do.
QString groupId(const QString &workspace, const char *suffix) {
    static const QString kNamespace = QStringLiteral("5b1e0c1a-9d2f-4c59-8a4e-6b0d3c2f7a10");
    return uuid::v5(kNamespace, QStringLiteral("label-group:%1:%2").arg(workspace, QLatin1String(suffix)));
}

// Indexed by label number modulo 5 while the groups go modulo 4, so labels that share a group can
// differ in help text. A null pointer becomes a JSON null.
const char *const kHelpTexts[] = {"Le client attend une réponse rapide.", nullptr, "Commande à confirmer avec le client.",
                                  nullptr, "Paiement Mobile Money à vérifier."};

// Builds the groups from the workspaces found on existing labels, then completes those labels and
// derives the link rows. A workspace without labels gets no groups. The labels are read into a
// local value first, since the loop below updates the table it walks through.
void seedCatalog(StandinServer &server) {
    QHash<QString, int> perWorkspace;
    const Json labels = server.tableRows(QStringLiteral("labels"), kChat);
    Json groups = Json::array();
    QSet<QString> workspaces;
    for (const Json &label : labels) workspaces.insert(textOf(label, "workspace_id").toLower());
    for (const QString &workspace : workspaces)
        for (const GroupSeed &group : kGroups)
            groups.push_back(Json{{"id", groupId(workspace, group.suffix)}, {"workspace_id", workspace},
                                  {"name", group.name}, {"channel", group.channel}, {"sort_order", group.sortOrder}});
    server.setTable(QStringLiteral("label_groups"), groups, kChat);
    // Labels in turn into the first four groups; the fourth label of a workspace has a group
    // that does not exist.
    for (const Json &label : labels) {
        const QString workspace = textOf(label, "workspace_id").toLower();
        // Counts from 0 within each workspace, because a new QHash entry starts at 0. The fifth
        // label of a workspace has n = 4: it goes to "g01" again, with sort order 60 and the last
        // help text.
        const int n = perWorkspace[workspace]++;
        // Modulo 4 leaves out the fifth group, which therefore stays empty.
        const GroupSeed &group = kGroups[n % 4];
        const QString colour = textOf(label, "color");
        const char *help = kHelpTexts[n % 5];
        // For n = 3 the id is derived from "missing", a suffix no seeded group uses, so it points
        // at nothing in label_groups. The label still takes its channel from the fourth group.
        const QString group_id = n == 3 ? groupId(workspace, "missing") : groupId(workspace, group.suffix);
        const QString id = textOf(label, "id");
        server.updateRows(
            QStringLiteral("labels"), [&](const Json &row) { return sameId(textOf(row, "id"), id); },
            Json{{"channel", group.channel},
                 {"group_id", group_id},
                 {"sort_order", 100 - n * 10},
                 {"color_hex", colour},
                 {"help_text", help ? Json(help) : Json()},
                 {"source", "workspace"}},
            kChat);
    }
    Json links = Json::array();
    // The links come from label_ids, so that both records agree at the start. A conversation whose
    // label_ids isn't an array adds no link.
    for (const Json &conversation : tableView(server, "conversations")) {
        const Json &ids = json::member(conversation, "label_ids");
        if (!ids.is_array()) continue;
        for (const Json &id : ids)
            if (id.is_string())
                links.push_back(Json{{"conversation_id", textOf(conversation, "id")},
                                     {"label_id", json::string(id)},
                                     {"workspace_id", textOf(conversation, "workspace_id")}});
    }
    server.setTable(QStringLiteral("conversation_labels"), links, kChat,
                    {QStringLiteral("conversation_id"), QStringLiteral("label_id")});
}

// Returns a copy, so the row can still be used after the table has been changed. An empty id finds
// nothing.
std::optional<Json> labelRow(StandinServer &server, const QString &id) {
    for (const Json &label : tableView(server, "labels"))
        if (sameId(textOf(label, "id"), id)) return label;
    return std::nullopt;
}

// The members of extra are laid over {"ok": true}; a member named "ok" in extra would replace it.
Json okAnswer(Json extra = Json::object()) {
    Json answer{{"ok", true}};
    for (auto it = extra.begin(); it != extra.end(); ++it) answer[it.key()] = it.value();
    return answer;
}

// The labels manager's RPCs report refusals as a JSON body with "ok" false, unlike refuse(), which
// builds a PostgREST error.
Response notOk(const char *error) { return Response::json(Json{{"ok", false}, {"error", error}}); }

// Raises the workspace's revision by one, creating the row or even the whole table when absent. A
// stored 4 becomes 5; a missing row starts at 1, and a revision that isn't an integer counts as 0
// and so becomes 1 too.
void bumpCatalogRevision(StandinServer &server, const QString &workspace) {
    const QString table = QStringLiteral("kavelin_workspace_invalidation");
    qint64 revision = 0;
    bool found = false;
    if (server.tables().has(kChat, table))
        for (const Json &row : server.tables().view(kChat, table))
            if (sameId(textOf(row, "workspace_id"), workspace)) {
                found = true;
                const Json &value = json::member(row, "catalog_revision");
                revision = value.is_number_integer() ? value.get<qint64>() : 0;
            }
    if (found)
        server.updateRows(
            table, [&](const Json &row) { return sameId(textOf(row, "workspace_id"), workspace); },
            Json{{"catalog_revision", revision + 1}}, kChat);
    else if (server.tables().has(kChat, table))
        server.insertRow(table, Json{{"workspace_id", workspace}, {"catalog_revision", 1}}, kChat);
    else
        server.setTable(table, Json::array({Json{{"workspace_id", workspace}, {"catalog_revision", 1}}}), kChat,
                        {QStringLiteral("workspace_id")});
}

// Accepts upper-case hex digits only: "#1A2B3C" passes, "#1a2b3c" does not.
const QRegularExpression &colourPattern() {
    static const QRegularExpression pattern(QStringLiteral("^#[0-9A-F]{6}$"));
    return pattern;
}

} // namespace label_rpcs_detail

// Run this after the test's own labels, conversations and groups are in place: the seeding reads
// them once, here, and doesn't follow later changes. Agents and workspaces are looked up at each
// request and can come later.
void installLabelRpcs(StandinServer &server) {
    namespace d = label_rpcs_detail;
    const QString chat = d::kChat;
    // Deletes carry the whole old row, so that listeners learn the label's channel.
    TableSpec fullRows;
    fullRows.fullReplicaIdentity = true;
    server.declareTable(QStringLiteral("labels"), fullRows, chat);
    // A test that scripted its own catalog keeps it.
    if (!server.tables().has(chat, QStringLiteral("labels"))) server.setTable(QStringLiteral("labels"), Json::array(), chat);
    // The presence of label_groups decides. Seeding also fills conversation_labels, so the next
    // test matters when a test brought its own groups but no links.
    if (!server.tables().has(chat, QStringLiteral("label_groups"))) d::seedCatalog(server);
    if (!server.tables().has(chat, QStringLiteral("conversation_labels")))
        server.setTable(QStringLiteral("conversation_labels"), Json::array(), chat,
                        {QStringLiteral("conversation_id"), QStringLiteral("label_id")});
    const auto ownColumn = [](Json row) { return d::textOf(row, "workspace_id"); };
    server.onTable(QStringLiteral("labels"), d::workspaceTable(server, "labels", ownColumn), chat);
    server.onTable(QStringLiteral("label_groups"), d::workspaceTable(server, "label_groups", ownColumn), chat);
    server.onTable(QStringLiteral("conversation_labels"), d::workspaceTable(server, "conversation_labels", ownColumn), chat);

    QPointer<StandinServer> self(&server);
    server.onTable(
        QStringLiteral("support_perf_current_label_state_v1"),
        [self](const Request &request) {
            if (!self) return d::refuse(503, "PGRST000", QStringLiteral("unavailable"));
            // Only GET is served here, so a HEAD request gets 405, though the tables above answer
            // it.
            if (request.method != "GET") return d::refuse(405, "PGRST105", QStringLiteral("read-only view"));
            QString user;
            const QSet<QString> workspaces = d::callerWorkspaces(*self, request, &user);
            if (user.isEmpty()) return d::refuse(401, "PGRST301", QStringLiteral("JWT required"));
            // Maps each label id, in lower case, to its channel, so each link needs one lookup
            // instead of a walk through the labels. A link to a label that no longer exists gets
            // an empty channel.
            QHash<QString, QString> channelOf;
            for (const Json &label : d::tableView(*self, "labels"))
                channelOf.insert(d::textOf(label, "id").toLower(), d::textOf(label, "channel"));
            std::vector<Json> rows;
            for (const Json &link : d::tableView(*self, "conversation_labels")) {
                if (!workspaces.contains(d::textOf(link, "workspace_id").toLower())) continue;
                const QString label = d::textOf(link, "label_id");
                rows.push_back(Json{{"conversation_id", d::textOf(link, "conversation_id")},
                                    {"label_id", label},
                                    {"label_channel", channelOf.value(label.toLower())}});
            }
            // The rows are built here and belong to no stored table, so their column names are
            // listed by hand. They must match the keys set above.
            return d::cappedRead(request, std::move(rows), QStringLiteral("support_perf_current_label_state_v1"),
                                 {QStringLiteral("conversation_id"), QStringLiteral("label_id"), QStringLiteral("label_channel")});
        },
        chat);

    // Makes the conversation's labels equal to the given list. Every check comes before the first
    // write, so a refused call changes nothing.
    server.onRpc(
        QStringLiteral("set_conversation_labels_v1"),
        [self](const Request &request) {
            if (!self) return d::refuse(503, "PGRST000", QStringLiteral("unavailable"));
            QString user;
            const QSet<QString> workspaces = d::callerWorkspaces(*self, request, &user);
            if (user.isEmpty()) return d::refuse(401, "PGRST301", QStringLiteral("JWT required"));
            // A body that can't be read as JSON becomes an empty object. The conversation id is
            // then empty, matches no row, and the call ends in the 403 below.
            const Json params = request.json().value_or(Json::object());
            const QString conversationId = d::textOf(params, "p_conversation_id");
            QString workspace;
            for (const Json &row : d::tableView(*self, "conversations"))
                if (d::sameId(d::textOf(row, "id"), conversationId)) workspace = d::textOf(row, "workspace_id").toLower();
            // An unknown conversation and one in a foreign workspace get the same answer, so the
            // caller can't tell them apart.
            if (workspace.isEmpty() || !workspaces.contains(workspace))
                return d::refuse(403, "42501", QStringLiteral("conversation not in the caller's workspaces"));
            const Json &wanted = json::member(params, "p_label_ids");
            // An empty array is valid and removes all labels from the conversation.
            if (!wanted.is_array()) return d::refuse(400, "22023", QStringLiteral("p_label_ids must be an array"));
            QStringList ids;
            for (const Json &entry : wanted) {
                // An entry that isn't a string turns into an empty id, which labelRow never finds,
                // so the whole call is refused.
                const QString id = entry.is_string() ? json::string(entry).trimmed() : QString();
                const std::optional<Json> label = d::labelRow(*self, id);
                if (!label || d::textOf(*label, "workspace_id").toLower() != workspace)
                    return d::refuse(400, "23503", QStringLiteral("label not in the conversation's workspace"));
                // Duplicates are dropped whatever their letter case, and the id is kept as the
                // label row spells it, not as the request does.
                if (!ids.contains(id, Qt::CaseInsensitive)) ids.append(d::textOf(*label, "id"));
            }
            // Only links that are no longer wanted are deleted. With labels a and b stored and b
            // and c wanted, a goes, b stays untouched and c is inserted below, so listeners see
            // just the real changes.
            self->deleteRows(
                QStringLiteral("conversation_labels"),
                [&](const Json &row) {
                    return d::sameId(d::textOf(row, "conversation_id"), conversationId) &&
                           !ids.contains(d::textOf(row, "label_id"), Qt::CaseInsensitive);
                },
                d::kChat);
            QSet<QString> present;
            for (const Json &row : d::tableView(*self, "conversation_labels"))
                if (d::sameId(d::textOf(row, "conversation_id"), conversationId)) present.insert(d::textOf(row, "label_id").toLower());
            for (const QString &id : ids)
                if (!present.contains(id.toLower()))
                    self->insertRow(QStringLiteral("conversation_labels"),
                                    Json{{"conversation_id", conversationId}, {"label_id", id}, {"workspace_id", workspace}},
                                    d::kChat);
            // Brings the second record in line, in the order of the request. Leaving this out
            // would make the conversation disagree with its links.
            self->updateRows(
                QStringLiteral("conversations"), [&](const Json &row) { return d::sameId(d::textOf(row, "id"), conversationId); },
                Json{{"label_ids", Json(ids)}}, d::kChat);
            return Response::json(Json{{"ok", true}, {"label_ids", Json(ids)}});
        },
        chat);

    // ---- the workspace labels of the labels manager

    const auto workspaceOfCaller = [self](const Request &request, const Json &params, QString *workspace) {
        // Returns false alike for a missing token, an id that isn't a UUID and a workspace the
        // caller doesn't belong to; the RPCs below answer "forbidden" to all three. The output is
        // written only on success and is in lower case, as the later comparisons expect.
        QString user;
        const QSet<QString> workspaces = d::callerWorkspaces(*self, request, &user);
        if (user.isEmpty()) return false;
        const QString wanted = d::textOf(params, "p_workspace_id").toLower();
        if (!uuid::isUuid(wanted) || !workspaces.contains(wanted)) return false;
        *workspace = wanted;
        return true;
    };
    server.onRpc(
        QStringLiteral("norvane_integrated_kavelin_workspace_id_v1"),
        [self](const Request &request) {
            if (!self) return d::refuse(503, "PGRST000", QStringLiteral("unavailable"));
            QString user;
            const QSet<QString> workspaces = d::callerWorkspaces(*self, request, &user);
            if (user.isEmpty()) return d::refuse(401, "PGRST301", QStringLiteral("JWT required"));
            // The caller's first workspace in the workspaces' order.
            for (const Json &row : d::tableView(*self, "workspaces"))
                if (workspaces.contains(d::textOf(row, "id").toLower())) return Response::json(Json(d::textOf(row, "id")));
            // A known user without any workspace gets JSON null rather than an error.
            return Response::json(Json());
        },
        chat);
    server.onRpc(
        QStringLiteral("kavelin_workspace_labels_list_v1"),
        [self, workspaceOfCaller](const Request &request) {
            if (!self) return d::refuse(503, "PGRST000", QStringLiteral("unavailable"));
            QString workspace;
            if (!workspaceOfCaller(request, request.json().value_or(Json::object()), &workspace)) return d::notOk("forbidden");
            Json labels = Json::array();
            for (const Json &label : d::tableView(*self, "labels")) {
                if (d::textOf(label, "workspace_id").toLower() != workspace) continue;
                // A label without a source counts as the workspace's own. can_edit follows the
                // same test by which upsert and delete answer "not_editable", so the three must
                // change together.
                const QString source = d::textOf(label, "source");
                labels.push_back(Json{{"label_id", d::textOf(label, "id")},
                                      {"name", json::member(label, "name")},
                                      {"color", json::member(label, "color")},
                                      {"source", source.isEmpty() ? QStringLiteral("workspace") : source},
                                      {"can_edit", source.isEmpty() || source == QLatin1String("workspace")}});
            }
            return Response::json(d::okAnswer(Json{{"labels", labels}}));
        },
        chat);
    server.onRpc(
        QStringLiteral("kavelin_workspace_label_upsert_v1"),
        [self, workspaceOfCaller](const Request &request) {
            if (!self) return d::refuse(503, "PGRST000", QStringLiteral("unavailable"));
            const Json params = request.json().value_or(Json::object());
            QString workspace;
            if (!workspaceOfCaller(request, params, &workspace)) return d::notOk("forbidden");
            const QString name = d::textOf(params, "p_name");
            const QString colour = d::textOf(params, "p_color");
            // The name is already trimmed, so blanks alone are refused. The limit of 80 counts
            // UTF-16 units, and a character outside the basic plane takes two.
            if (name.isEmpty() || name.size() > 80 || !d::colourPattern().match(colour).hasMatch()) return d::notOk("invalid_label");
            const Json &given = json::member(params, "p_label_id");
            QString id;
            // A null id creates a label and anything else edits one. An empty string therefore
            // doesn't create: it finds no row and gives "label_not_found".
            if (given.is_null()) {
                id = uuid::v4();
                // A new label joins the workspace's visitors' catalog, so both roads list it.
                self->insertRow(QStringLiteral("labels"),
                                Json{{"id", id}, {"workspace_id", workspace}, {"name", name}, {"color", colour},
                                     {"color_hex", colour}, {"channel", "visitors"},
                                     {"group_id", d::groupId(workspace, "g02")}, {"sort_order", 0},
                                     {"help_text", Json()}, {"source", "workspace"},
                                     {"created_at", self->clock().now().toIsoUtc()}},
                                d::kChat);
            } else {
                id = d::textOf(params, "p_label_id");
                const std::optional<Json> label = d::labelRow(*self, id);
                // A label of another workspace is reported as not found, the same as an id that
                // doesn't exist.
                if (!label || d::textOf(*label, "workspace_id").toLower() != workspace) return d::notOk("label_not_found");
                const QString source = d::textOf(*label, "source");
                if (!source.isEmpty() && source != QLatin1String("workspace")) return d::notOk("not_editable");
                // Channel, group and sort order stay as they are. color and color_hex are written
                // together because both hold the same colour.
                self->updateRows(
                    QStringLiteral("labels"), [&](const Json &row) { return d::sameId(d::textOf(row, "id"), id); },
                    Json{{"name", name}, {"color", colour}, {"color_hex", colour}}, d::kChat);
            }
            // Reached by both branches after the write. The refusals above return earlier and
            // leave the revision alone.
            d::bumpCatalogRevision(*self, workspace);
            return Response::json(d::okAnswer(Json{{"label_id", id}}));
        },
        chat);
    server.onRpc(
        QStringLiteral("kavelin_workspace_label_delete_v1"),
        [self, workspaceOfCaller](const Request &request) {
            if (!self) return d::refuse(503, "PGRST000", QStringLiteral("unavailable"));
            const Json params = request.json().value_or(Json::object());
            QString workspace;
            if (!workspaceOfCaller(request, params, &workspace)) return d::notOk("forbidden");
            const QString id = d::textOf(params, "p_label_id");
            const std::optional<Json> label = d::labelRow(*self, id);
            if (!label || d::textOf(*label, "workspace_id").toLower() != workspace) return d::notOk("label_not_found");
            const QString source = d::textOf(*label, "source");
            if (!source.isEmpty() && source != QLatin1String("workspace")) return d::notOk("not_editable");
            // The label goes first, then its links, then its id in each conversation. The captured
            // id is a separate string, so it stays valid once the row is gone.
            self->deleteRows(QStringLiteral("labels"), [&](const Json &row) { return d::sameId(d::textOf(row, "id"), id); }, d::kChat);
            self->deleteRows(
                QStringLiteral("conversation_labels"), [&](const Json &row) { return d::sameId(d::textOf(row, "label_id"), id); },
                d::kChat);
            // Walks over a snapshot from tableRows, not the live view, because the loop updates
            // the same table.
            for (const Json &row : self->tableRows(QStringLiteral("conversations"), d::kChat)) {
                const Json &ids = json::member(row, "label_ids");
                if (!ids.is_array()) continue;
                QStringList kept;
                bool had = false;
                for (const Json &entry : ids) {
                    const QString value = entry.is_string() ? json::string(entry) : QString();
                    if (d::sameId(value, id)) had = true;
                    else kept.append(value);
                }
                // Only conversations that carried the label are written: deleting a from [a, b]
                // stores [b], while a conversation with [b] sees no update.
                if (had) {
                    const QString conversationId = d::textOf(row, "id");
                    self->updateRows(
                        QStringLiteral("conversations"),
                        [&](const Json &candidate) { return d::sameId(d::textOf(candidate, "id"), conversationId); },
                        Json{{"label_ids", Json(kept)}}, d::kChat);
                }
            }
            d::bumpCatalogRevision(*self, workspace);
            return Response::json(d::okAnswer());
        },
        chat);
}

} // namespace standin
