/*
 * Serves two functions of the "chat" schema, one listing a workspace's active quick actions and
 * one recording that a call was handled in a conversation, and seeds the rows they work on. Both
 * handlers take the same path: the parameters are checked first, then the caller's token is
 * matched to an active agent of the workspace, and only then are rows read or written.
 * Installation creates the tables that are absent before it registers the handlers, and reads the
 * workspaces table to decide whose actions to seed. Workspace ids are compared in lower case.
 */
#include "standin/rpc/quick_action_rpcs.h"

#include "standin/memory_tables.h"
#include "standin/rpc/row_values.h"
#include "standin/standin_server.h"

#include "runtime/ids/uuid.h"
#include "runtime/time/instant.h"

#include <QSet>

namespace standin {
namespace quickactionrpcs {

const QString kChat = QStringLiteral("chat");
const QString kActions = QStringLiteral("quick_actions");
// One row is added here for each recorded call; installation creates the table empty if it is
// absent.
const QString kCalls = QStringLiteral("call_handled_events");
// The seeded businesses (see seed_workspace.h).
const QString kBoutiqueDouala = QStringLiteral("7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001");
// Keep both ids in lower case: seedReplies builds its lookup keys from them as written, while the
// keys from existing rows are lower-cased, so a capital here would make present replies look
// absent and insert them again.
const QString kServiceClientYaounde = QStringLiteral("7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0002");

// The shared row readers, under the names this file reads with.
constexpr auto text = &rows::rawText;
using rows::activeFlag;

Response refuse(int status, const char *code, const QString &message) {
    return Response::postgrestError(status, QString::fromLatin1(code), message);
}

// The caller's agent id in `workspaceId`, or nothing when the caller is not one of its active agents.
std::optional<QString> agentOf(StandinServer &server, const Request &request, const QString &workspaceId) {
    // The claims are filled by the token check, so "sub" is read only after it succeeds. A token
    // without a subject ends here too, before an empty user id could be compared with agent rows.
    Json claims;
    if (!server.verifyAccessToken(request.bearerToken(), &claims)) return std::nullopt;
    const QString userId = text(claims, "sub");
    if (userId.isEmpty() || !server.tables().has(kChat, QStringLiteral("agents"))) return std::nullopt;
    for (const Json &agent : server.tableRows(QStringLiteral("agents"), kChat)) {
        if (text(agent, "user_id") != userId || text(agent, "workspace_id").toLower() != workspaceId.toLower()) continue;
        // An inactive row is skipped rather than ending the search, so a user with an inactive and
        // an active row in the same workspace still gets the id of the active one.
        if (!activeFlag(agent, "active")) continue;
        return text(agent, "id");
    }
    return std::nullopt;
}

// The parameters, exactly `allowed`, each a UUID; else the database's refusal.
std::optional<Response> checkParameters(const Request &request, const QStringList &allowed, Json &params) {
    const auto body = request.json();
    // The object test must come before the loop, which reads entry.key(): only objects have keys.
    if (!body || !body->is_object()) return refuse(400, "PGRST102", QStringLiteral("Empty or invalid json"));
    // Unknown names are refused before values are looked at, as PostgREST resolves a function by
    // its parameter names. A body of {"p_other": "x"} therefore gets 404 PGRST202, not the 400 for
    // a bad UUID.
    for (auto entry = body->begin(); entry != body->end(); ++entry)
        if (!allowed.contains(QString::fromStdString(entry.key())))
            return refuse(404, "PGRST202",
                          QStringLiteral("Could not find the function with parameter %1 in the schema cache")
                              .arg(QString::fromStdString(entry.key())));
    for (const QString &name : allowed) {
        const QString value = text(*body, name.toUtf8().constData());
        if (!uuid::isUuid(value))
            return refuse(400, "22P02", QStringLiteral("invalid input syntax for type uuid: \"%1\"").arg(value));
    }
    // Reached only when every check passed; after a refusal the caller's params stay as they were.
    // An empty return means the request may go on.
    params = *body;
    return std::nullopt;
}

Response list(StandinServer &server, const Request &request) {
    Json params;
    if (auto refusal = checkParameters(request, {QStringLiteral("p_workspace_id")}, params)) return *refusal;
    // Lower-cased once here for the row comparison, so the workspace_id echoed in the answer is in
    // lower case whatever the request used.
    const QString workspaceId = text(params, "p_workspace_id").toLower();
    if (!agentOf(server, request, workspaceId))
        return refuse(403, "42501", QStringLiteral("permission denied for function kavelin_workspace_quick_actions_list_v1"));
    Json actions = Json::array();
    if (server.tables().has(kChat, kActions))
        for (const Json &row : server.tableRows(kActions, kChat)) {
            // Rows of other workspaces and inactive actions are left out. No sorting is done here:
            // sort_order travels with each action for the reader to apply.
            if (text(row, "workspace_id").toLower() != workspaceId || !activeFlag(row, "is_active")) continue;
            // Only the listed columns go out, so the row's id, workspace and active flag stay
            // behind. A column the row lacks is omitted, not sent as null: the seeded actions have
            // no "label", while one without a shortcut does carry a null "shortcut".
            Json action = Json::object();
            for (const char *key : {"code", "tooltip", "label", "icon_code", "sort_order", "shortcut"})
                if (row.contains(key)) action[key] = row[key];
            actions.push_back(std::move(action));
        }
    return Response::json(Json{{"workspace_id", workspaceId.toStdString()}, {"actions", actions}});
}

Response callHandled(StandinServer &server, const Request &request) {
    Json params;
    if (auto refusal = checkParameters(request, {QStringLiteral("p_workspace_id"), QStringLiteral("p_conversation_id")}, params))
        return *refusal;
    const QString workspaceId = text(params, "p_workspace_id").toLower();
    const QString conversationId = text(params, "p_conversation_id").toLower();
    // Membership is checked before the conversation is looked up, so a caller outside the
    // workspace gets 42501 whether or not the conversation exists. The id found here is also
    // stored as the row's agent_id.
    const std::optional<QString> agent = agentOf(server, request, workspaceId);
    if (!agent)
        return refuse(403, "42501", QStringLiteral("permission denied for function kavelin_workspace_call_handled_v1"));
    // The id and the workspace must match on the same row. An agent of one workspace who names a
    // conversation of another gets the same answer as for an unknown id.
    bool inWorkspace = false;
    if (server.tables().has(kChat, QStringLiteral("conversations")))
        for (const Json &row : server.tables().view(kChat, QStringLiteral("conversations")))
            if (text(row, "id").toLower() == conversationId && text(row, "workspace_id").toLower() == workspaceId)
                inWorkspace = true;
    // This outcome is an ordinary JSON answer with "ok" false, unlike the refusals above, which
    // use the PostgREST error form. Nothing has been written at this point.
    if (!inWorkspace) return Response::json(Json{{"ok", false}, {"error", "CONVERSATION_NOT_FOUND"}});
    // Taken once from the server's clock, so the stored row and the answer carry the same time.
    const QString handledAt = server.clock().now().toIsoUtc();
    // The id is new on each call and earlier rows are not consulted, so repeating a request for
    // the same conversation adds another row.
    Json row{{"id", uuid::v4().toStdString()},
             {"workspace_id", workspaceId.toStdString()},
             {"conversation_id", conversationId.toStdString()},
             {"agent_id", agent->toStdString()},
             {"handled_at", handledAt.toStdString()}};
    QString error;
    if (!server.insertRow(kCalls, row, kChat, &error))
        return refuse(500, "XX000", QStringLiteral("call receipt not written"));
    return Response::json(Json{{"ok", true}, {"conversation_id", conversationId.toStdString()},
                               {"handled_at", handledAt.toStdString()}});
}

// One quick action of one workspace. The suffix goes into seededId, so it must be two hexadecimal
// digits and differ from the other action suffixes of that workspace.
struct SeedAction {
    const char *suffix;
    const char *workspace;
    const char *code;
    const char *tooltip;
    const char *iconCode;
    int sortOrder;
    // When set, it matches the shortcut of an entry in kSeedReplies; changing one side means
    // changing the other.
    const char *shortcut; // nullptr: none
};

// The workspace column must be in lower case, since seededQuickActions compares it with a
// lower-cased id. Rows are emitted in table order, while sort_order gives the rank: the second
// workspace's "web" has 15 to fall between 10 and 20.
const SeedAction kSeedActions[] = {
    {"01", "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001", "call", "Proposer un appel", "call", 10, "appel"},
    {"02", "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001", "web", "Envoyer le lien de la boutique", "web", 20, "siteweb"},
    {"03", "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001", "country_sequence", "Séquence pays", "country", 30, nullptr},
    {"04", "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001", "payment_options", "Moyens de paiement", "payment", 40, nullptr},
    {"05", "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001", "ombrevo", "Composer une offre", "ombrevo", 50, nullptr},
    {"06", "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001", "next_pending", "Conversation suivante", "next", 60, nullptr},
    {"07", "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001", "done", "Terminer la conversation", "done", 70, nullptr},
    {"11", "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0002", "call", "Proposer un rappel", "call", 10, "appel"},
    {"15", "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0002", "web", "Envoyer la reponse rapide Web Kavelin", "web", 15,
     "boutique-douala.example"},
    {"12", "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0002", "next_pending", "Conversation suivante", "next", 20, nullptr},
    {"13", "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0002", "automation", "Réponses automatiques", "automation", 30, nullptr},
    {"14", "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0002", "done", "Terminer la conversation", "done", 40, nullptr},
};

// The replies the text-sending actions send, for workspaces whose replies lack them.
struct SeedReply {
    // Same two-digit rule as for actions. These begin with "a", which keeps reply ids apart from
    // action ids in the same workspace.
    const char *suffix;
    const char *shortcut;
    const char *title;
    const char *content;
};

// Both seeded workspaces get the whole list. Shortcuts must differ even when case is ignored.
const SeedReply kSeedReplies[] = {
    {"a1", "appel", "Proposer un appel",
     "Souhaitez-vous que nous vous appelions ? Indiquez-nous l’heure qui vous arrange, nous vous rappelons sur ce numéro."},
    {"a2", "siteweb", "Lien de la boutique",
     "Retrouvez tous nos articles et nos prix sur notre boutique en ligne : https://boutique-douala.example"},
    // The web quick reply: its shortcut is the business's public web host name, the client's build
    // setting KAVELIN_WEB_QUICK_REPLY_SHORTCUT (the chat page's double tap on blank space sends it).
    {"a4", "WhatsAppSupport", "Contact support",
     "Notre équipe support répond sur WhatsApp au +237 6 99 00 11 22, du lundi au samedi de 8 h à 18 h."},
    {"a3", "boutique-douala.example", "Site web de la boutique",
     "Toute la boutique est en ligne, avec les prix et la livraison : https://boutique-douala.example"},
};

// Builds a repeatable id in UUID form from the first 8 and last 12 characters of the workspace id.
// For the workspace ending in 0001 and suffix "01" it gives 7f0c2f64-0a01-4000-8000-1d6a5b0a0001.
// The two workspaces share the first 8 characters, so it is the last 12 that keep their ids
// distinct.
QString seededId(const QString &workspaceId, const char *suffix) {
    return workspaceId.left(8) + QStringLiteral("-0a") + QString::fromLatin1(suffix) + QStringLiteral("-4000-8000-") +
           workspaceId.right(12);
}

void seedReplies(StandinServer &server) {
    if (!server.tables().has(kChat, QStringLiteral("quick_replies"))) return;
    // Filled from the existing rows only and not extended while inserting. A reply already there
    // under the same shortcut, in any case, is kept with its own text.
    QSet<QString> present; // "workspace|shortcut"
    for (const Json &row : server.tableRows(QStringLiteral("quick_replies"), kChat))
        present.insert(text(row, "workspace_id").toLower() + QLatin1Char('|') + text(row, "shortcut").toLower());
    const QString updatedAt = server.clock().now().toIsoUtc();
    for (const QString &workspaceId : {kBoutiqueDouala, kServiceClientYaounde}) {
        for (const SeedReply &seed : kSeedReplies) {
            if (present.contains(workspaceId + QLatin1Char('|') + QString::fromLatin1(seed.shortcut).toLower())) continue;
            server.insertRow(QStringLiteral("quick_replies"),
                             Json{{"id", seededId(workspaceId, seed.suffix).toStdString()},
                                  {"workspace_id", workspaceId.toStdString()},
                                  {"channel", "all"},
                                  {"shortcut", seed.shortcut},
                                  {"title", seed.title},
                                  {"content", seed.content},
                                  {"is_active", true},
                                  {"sort_order", 15},
                                  {"last_used_at", nullptr},
                                  {"updated_at", updatedAt.toStdString()},
                                  {"media", Json::array()}},
                             kChat);
        }
    }
}

} // namespace quickactionrpcs

// Returns the seed rows of one workspace, or an empty array for an id the table does not know. The
// id is matched in any case but written into the rows as given.
Json seededQuickActions(const QString &workspaceId) {
    namespace q = quickactionrpcs;
    Json rows = Json::array();
    for (const q::SeedAction &seed : q::kSeedActions) {
        if (QString::fromLatin1(seed.workspace) != workspaceId.toLower()) continue;
        rows.push_back(Json{{"id", q::seededId(workspaceId, seed.suffix).toStdString()},
                            {"workspace_id", workspaceId.toStdString()},
                            {"code", seed.code},
                            {"tooltip", seed.tooltip},
                            {"icon_code", seed.iconCode},
                            {"sort_order", seed.sortOrder},
                            {"shortcut", seed.shortcut ? Json(seed.shortcut) : Json(nullptr)},
                            {"is_active", true}});
    }
    return rows;
}

void installQuickActionRpcs(StandinServer &server) {
    namespace q = quickactionrpcs;
    // Seeding happens only when the actions table is absent, so a table supplied beforehand is
    // kept as it is and no replies are added either. The workspaces must be loaded before this
    // call: without them the actions table is created empty, and a later call would find it
    // present and leave it so.
    if (!server.tables().has(q::kChat, q::kActions)) {
        Json rows = Json::array();
        if (server.tables().has(q::kChat, QStringLiteral("workspaces")))
            for (const Json &workspace : server.tableRows(QStringLiteral("workspaces"), q::kChat))
                for (const Json &row : seededQuickActions(q::text(workspace, "id"))) rows.push_back(row);
        server.setTable(q::kActions, rows, q::kChat);
        q::seedReplies(server);
    }
    if (!server.tables().has(q::kChat, q::kCalls)) server.setTable(q::kCalls, Json::array(), q::kChat);
    // The handlers keep this plain pointer, so the server must stay at the same address for as
    // long as they can be called.
    StandinServer *self = &server;
    server.onRpc(QStringLiteral("kavelin_workspace_quick_actions_list_v1"),
                 [self](const Request &request) { return q::list(*self, request); }, q::kChat);
    server.onRpc(QStringLiteral("kavelin_workspace_call_handled_v1"),
                 [self](const Request &request) { return q::callHandled(*self, request); }, q::kChat);
}

} // namespace standin
