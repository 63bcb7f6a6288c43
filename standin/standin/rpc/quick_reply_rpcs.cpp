/*
 * Answers the quick reply search, the reply view and the use report from the rows of one in-memory
 * table, and fills that table at installation. Each request handler turns the bearer token into
 * the set of workspaces the caller works in and reads or updates rows of those workspaces alone.
 * The workspace list function skips that step: it takes the workspace id as given, so its caller
 * has to settle access first. Installation seeds before it registers the handlers, and it needs
 * the workspaces to be in place by then. The handlers keep a pointer to the server, which
 * therefore has to outlive them.
 */
#include "standin/rpc/quick_reply_rpcs.h"

#include "standin/memory_tables.h"
#include "standin/postgrest_query.h"
#include "standin/standin_server.h"
#include "standin/row_values.h"

#include "runtime/ids/uuid.h"
#include "runtime/time/instant.h"

#include <QSet>
#include <algorithm>
#include <vector>

namespace standin {
namespace quickreplyrpcs {

const QString kChat = QStringLiteral("chat");
const QString kTable = QStringLiteral("quick_replies");

// Reads a column as text whatever its scalar type: 5 gives "5", true gives "true". A missing key,
// a null, a fraction, an array or an object gives an empty string, so callers can't tell these
// apart.
QString text(const Json &row, const char *key) {
    const auto found = row.find(key);
    if (found == row.end()) return {};
    if (found->is_string()) return QString::fromStdString(found->get<std::string>());
    if (found->is_number_integer()) return QString::number(found->get<qint64>());
    if (found->is_boolean()) return found->get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    return {};
}

// A reply counts as active unless its flag says otherwise: a missing or null flag is active.
// Besides the boolean, the text forms " FALSE " and "0" and the integer 0 switch it off, through
// text(); other text, even an empty one, leaves it on.
bool active(const Json &row) {
    const auto found = row.find("is_active");
    if (found == row.end() || found->is_null()) return true;
    if (found->is_boolean()) return found->get<bool>();
    const QString value = text(row, "is_active").trimmed().toLower();
    return value != QLatin1String("false") && value != QLatin1String("0");
}

// The workspaces where the signed-in caller is an active agent; none without a valid token.
QSet<QString> callerWorkspaces(StandinServer &server, const Request &request) {
    QSet<QString> result;
    Json claims;
    if (!server.verifyAccessToken(request.bearerToken(), &claims)) return result;
    const QString userId = text(claims, "sub");
    // Without this stop, a token with no subject would match the agent rows that have no user_id,
    // since text() reads both as empty.
    if (userId.isEmpty()) return result;
    for (const Json &agent : server.tableRows(QStringLiteral("agents"), kChat)) {
        if (text(agent, "user_id") != userId) continue;
        // A null flag lets the agent through, but a set one has to be the JSON boolean true: the
        // string "true" or the number 1 skips the agent. This is stricter than active() is for
        // replies.
        if (hasValue(agent, "active") && !agent["active"].is_null() && agent["active"] != Json(true)) continue;
        // Stored in lower case, so each lookup in this set has to lower its own workspace id too.
        // An agent with rows in two workspaces gets both.
        result.insert(text(agent, "workspace_id").toLower());
    }
    return result;
}

// Copies the caller's replies in table order, switched-off ones included; search() drops those
// itself, view() keeps them. A caller with no workspace gets an empty list, not an error.
std::vector<Json> visibleReplies(StandinServer &server, const Request &request) {
    const QSet<QString> workspaces = callerWorkspaces(server, request);
    std::vector<Json> rows;
    if (!server.tables().has(kChat, kTable)) return rows;
    for (const Json &row : server.tableRows(kTable, kChat))
        if (workspaces.contains(text(row, "workspace_id").toLower())) rows.push_back(row);
    return rows;
}

// Folds channel names into audiences, so that a request for one channel finds replies stored under
// a sibling name: " WhatsApp " and "messenger" both give "visitors". No channel means "all". An
// unlisted name comes back trimmed and in lower case, as an audience of its own.
QString audience(const QString &channel) {
    const QString value = channel.trimmed().toLower();
    if (value == QLatin1String("all") || value.isEmpty()) return QStringLiteral("all");
    if (value == QLatin1String("members") || value == QLatin1String("norvane")) return QStringLiteral("members");
    if (value == QLatin1String("visitors") || value == QLatin1String("whatsapp") || value == QLatin1String("messenger") ||
        value == QLatin1String("webvisitor"))
        return QStringLiteral("visitors");
    return value;
}

// Makes typed and stored shortcuts comparable: "/Tarifs", "//tarifs" and " tarifs " all give
// "tarifs". A lone "/" gives an empty string, which the callers take as no query.
QString bareShortcut(const QString &shortcut) {
    QString result = shortcut.trimmed().toLower();
    while (result.startsWith(QLatin1Char('/'))) result.remove(0, 1);
    return result;
}

Response refuse(int status, const char *code, const QString &message) {
    return Response::postgrestError(status, QString::fromLatin1(code), message);
}

// Stops at the first key that isn't allowed and hands it back through `unknown`, which stays
// untouched on success. `params` has to be an object, since entry.key() works on objects only;
// both callers test that first.
bool onlyParameters(const Json &params, const QStringList &allowed, QString *unknown) {
    for (auto entry = params.begin(); entry != params.end(); ++entry) {
        const QString key = QString::fromStdString(entry.key());
        if (!allowed.contains(key)) {
            *unknown = key;
            return false;
        }
    }
    return true;
}

// Checks the body, then the parameter names, then the caller, and reads rows last, so a malformed
// call gets its 400 or 404 even without a valid token.
Response search(StandinServer &server, const Request &request) {
    const auto params = request.json();
    if (!params || !params->is_object()) return refuse(400, "PGRST102", QStringLiteral("Empty or invalid json"));
    QString unknown;
    // PostgREST picks a function by the names of its arguments, so a name too many is answered as
    // a function not found, not as a bad value.
    if (!onlyParameters(*params, {QStringLiteral("p_channel"), QStringLiteral("p_query"), QStringLiteral("p_limit"),
                                  QStringLiteral("p_offset")},
                        &unknown))
        return refuse(404, "PGRST202",
                      QStringLiteral("Could not find the function with parameter %1 in the schema cache").arg(unknown));
    // Tells a caller without rights from one whose search finds nothing: the first gets 403, the
    // second an empty array.
    if (callerWorkspaces(server, request).isEmpty())
        return refuse(403, "42501", QStringLiteral("permission denied for function search_quick_replies_v1"));
    const QString channel = text(*params, "p_channel");
    const QString query = bareShortcut(text(*params, "p_query"));
    // Takes integers only: "20" as a string, 20.5 or null falls back to the default instead of
    // failing the call.
    const auto whole = [&params](const char *key, qint64 fallback) {
        const auto found = params->find(key);
        return found != params->end() && found->is_number_integer() ? found->get<qint64>() : fallback;
    };
    // A limit of 0 or less becomes 1 and 5000 becomes 1000, so a page can't be asked to be empty.
    const qint64 limit = std::clamp<qint64>(whole("p_limit", 500), 1, 1000);
    const qint64 offset = std::max<qint64>(0, whole("p_offset", 0));
    std::vector<Json> rows;
    for (const Json &row : visibleReplies(server, request)) {
        if (!active(row)) continue;
        const QString replyAudience = audience(text(row, "channel"));
        // Replies for "all" pass whatever the channel, and a request for no channel or for "all"
        // keeps each audience. With p_channel "messenger", for instance, "visitors" and "all"
        // replies stay and "members" ones go.
        if (!channel.isEmpty() && audience(channel) != QLatin1String("all") && replyAudience != audience(channel) &&
            replyAudience != QLatin1String("all"))
            continue;
        // Matches the start of the shortcut or of the title, not the middle: "/tar" finds
        // "tarifs", while "formules" doesn't find the title "Tarifs et formules". The query lost
        // its slashes above, so the title test works for a typed "/" as well.
        if (!query.isEmpty() && !bareShortcut(text(row, "shortcut")).startsWith(query) &&
            !text(row, "title").trimmed().toLower().startsWith(query))
            continue;
        rows.push_back(row);
    }
    // Highest sort_order first, then by shortcut, so that pages cut from successive calls line up.
    // Rows equal in both keep their table order.
    std::stable_sort(rows.begin(), rows.end(), [](const Json &a, const Json &b) {
        const qint64 orderA = a.value("sort_order", Json(0)).is_number_integer() ? a["sort_order"].get<qint64>() : 0;
        const qint64 orderB = b.value("sort_order", Json(0)).is_number_integer() ? b["sort_order"].get<qint64>() : 0;
        if (orderA != orderB) return orderA > orderB;
        return text(a, "shortcut") < text(b, "shortcut");
    });
    Json answer = Json::array();
    // Offset 5 and limit 3 over 10 rows give the rows at 5, 6 and 7; an offset past the end gives
    // an empty array. The size test stands first, so a huge offset ends the loop before offset +
    // limit is computed.
    for (qint64 i = offset; i < qint64(rows.size()) && i < offset + limit; ++i) answer.push_back(rows[size_t(i)]);
    return Response::json(answer);
}

// Unlike search(), gives a caller without a workspace an empty array instead of a 403, and returns
// switched-off replies unless the filter leaves them out.
Response view(StandinServer &server, const Request &request) {
    if (request.method != "GET" && request.method != "HEAD")
        return refuse(405, "PGRST105", QStringLiteral("Cannot insert into the view"));
    QString error;
    const auto filter = postgrest::parseFilters(request.query, &error);
    if (!filter) return refuse(400, "PGRST100", error);
    const auto select = postgrest::parseSelect(request.queryValue(QStringLiteral("select")), &error);
    if (!select) return refuse(400, "PGRST100", error);
    // The view's columns: the reply's and the media and legacy text columns it adds (null here).
    QSet<QString> known;
    for (const QString &column : server.tables().columns(kChat, kTable)) known.insert(column);
    // These names aren't required of the stored table, yet a select that asks for them must not be
    // refused as unknown.
    for (const char *added : {"body", "media_url", "media_type"}) known.insert(QString::fromLatin1(added));
    if (auto refusal = postgrest::refuseUnknownColumns(QStringLiteral("quick_replies_with_media_v1"), *select, known))
        return *refusal;
    Json answer = Json::array();
    // The filter sees the whole row and the projection comes after it, so a request can filter on
    // a column it doesn't select.
    for (const Json &row : visibleReplies(server, request))
        if (postgrest::matches(*filter, row)) answer.push_back(postgrest::project(row, *select));
    return postgrest::shapeResult(request, Response::json(answer));
}

Response used(StandinServer &server, const Request &request) {
    const auto params = request.json();
    if (!params || !params->is_object()) return refuse(400, "PGRST102", QStringLiteral("Empty or invalid json"));
    QString unknown;
    if (!onlyParameters(*params, {QStringLiteral("p_quick_reply_id")}, &unknown))
        return refuse(404, "PGRST202",
                      QStringLiteral("Could not find the function with parameter %1 in the schema cache").arg(unknown));
    const QString id = text(*params, "p_quick_reply_id");
    // Checked before the caller's rights, with the code Postgres gives for a malformed uuid. A
    // missing parameter reads as empty and is reported here as well.
    if (!uuid::isUuid(id)) return refuse(400, "22P02", QStringLiteral("invalid input syntax for type uuid: \"%1\"").arg(id));
    const QSet<QString> workspaces = callerWorkspaces(server, request);
    if (workspaces.isEmpty()) return refuse(403, "42501", QStringLiteral("permission denied for function quick_reply_used_v1"));
    const QString now = server.clock().now().toIsoUtc();
    // The workspace test sits in the row condition, so the id of another workspace's reply changes
    // nothing and is answered false, just like an unknown id.
    const Json changed = server.updateRows(
        kTable,
        [&](const Json &row) {
            return text(row, "id") == id && workspaces.contains(text(row, "workspace_id").toLower());
        },
        Json{{"last_used_at", now.toStdString()}}, kChat);
    return Response::json(Json(!changed.empty()));
}

struct SeedReply {
    // Has to be two characters: it completes the second group of the reply's id, "00" + "01"
    // giving "0001". It must also be unique in the list, and "99" is taken by the switched-off
    // reply.
    const char *suffix;
    const char *channel;
    const char *shortcut;
    const char *title;
    const char *content;
    int sortOrder;
    const char *mediaPath; // nullptr: text only
    // Read only when mediaPath is set.
    const char *mediaType;
};

// Sort orders fall from 90 to 10, so the list is offered in the order written here. One entry has
// a file attached and one has an empty title, which leaves its shortcut as the only way to find it
// by query.
const SeedReply kSeedReplies[] = {
    {"01", "all", "bonjour", "Bonjour et bienvenue",
     "Bonjour et merci de nous avoir contactés ! Comment pouvons-nous vous aider aujourd’hui ?", 90, nullptr, nullptr},
    {"02", "visitors", "tarifs", "Tarifs et formules",
     "Nos formules commencent à 15 000 FCFA par mois. Souhaitez-vous recevoir la brochure détaillée ?", 80, nullptr,
     nullptr},
    {"03", "visitors", "paiement", "Moyens de paiement",
     "Vous pouvez régler par Orange Money, MTN Mobile Money ou virement bancaire. Le reçu est envoyé dès réception.", 70,
     nullptr, nullptr},
    {"04", "all", "horaires", "Horaires d’ouverture",
     "Notre équipe vous répond du lundi au samedi, de 8 h à 19 h (heure de Douala).", 60, nullptr, nullptr},
    {"05", "visitors", "livraison", "Délais de livraison",
     "La livraison prend 24 à 48 h à Douala et Yaoundé, 3 à 5 jours ailleurs au Cameroun.", 50, nullptr, nullptr},
    {"06", "visitors", "catalogue", "Catalogue en image",
     "Voici notre catalogue du mois. Dites-nous l’article qui vous intéresse !", 40, "quick_replies/catalogue-mars.jpg",
     "image/jpeg"},
    {"07", "members", "relance", "Relance interne",
     "Bonjour l’équipe, ce client attend une réponse depuis hier : qui peut le reprendre ?", 30, nullptr, nullptr},
    {"08", "all", "merci", "Remerciements",
     "Merci pour votre confiance ! N’hésitez pas à revenir vers nous si vous avez d’autres questions.", 20, nullptr,
     nullptr},
    {"09", "visitors", "rdv", "",
     "Pouvez-vous nous indiquer le jour et l’heure qui vous conviennent pour un rendez-vous téléphonique ?", 10, nullptr,
     nullptr},
};

} // namespace quickreplyrpcs

// Does no token check and keeps switched-off replies, marked by is_active, so the caller has to
// handle both. The match on shortcut and title is the one search() uses; channel, limit and offset
// play no part.
Json workspaceQuickReplyList(StandinServer &server, const QString &workspaceId, const QString &query) {
    using namespace quickreplyrpcs;
    std::vector<Json> rows;
    if (server.tables().has(kChat, kTable))
        for (const Json &row : server.tableRows(kTable, kChat)) {
            if (text(row, "workspace_id").toLower() != workspaceId.trimmed().toLower()) continue;
            const QString wanted = bareShortcut(query);
            if (!wanted.isEmpty() && !bareShortcut(text(row, "shortcut")).startsWith(wanted) &&
                !text(row, "title").trimmed().toLower().startsWith(wanted))
                continue;
            rows.push_back(row);
        }
    // Sorts on sort_order alone: replies with equal values stay in table order, where search()
    // would go by shortcut.
    std::stable_sort(rows.begin(), rows.end(), [](const Json &a, const Json &b) {
        const qint64 orderA = a.value("sort_order", Json(0)).is_number_integer() ? a["sort_order"].get<qint64>() : 0;
        const qint64 orderB = b.value("sort_order", Json(0)).is_number_integer() ? b["sort_order"].get<qint64>() : 0;
        return orderA > orderB;
    });
    Json answer = Json::array();
    for (const Json &row : rows) {
        // Turns an absent column into null, so the answer rows carry the same keys whatever the
        // stored row holds.
        const auto column = [&row](const char *key) { return row.contains(key) ? row[key] : Json(nullptr); };
        // The text comes from "content", and from "body" only when there is no content. Rows that
        // say nothing else are presented as the workspace's own, editable and without media; the
        // seeded rows rely on this, as they have no source or can_edit.
        answer.push_back(Json{{"reply_id", column("id")},
                              {"shortcut", column("shortcut")},
                              {"title", column("title")},
                              {"body", hasValue(row, "content") ? row["content"] : column("body")},
                              {"channel", column("channel")},
                              {"sort_order", column("sort_order")},
                              {"is_active", active(row)},
                              {"source", hasValue(row, "source") ? row["source"] : Json("workspace")},
                              {"can_edit", hasValue(row, "can_edit") ? row["can_edit"] : Json(true)},
                              {"system_code", column("system_code")},
                              {"media", hasValue(row, "media") ? row["media"] : Json::array()},
                              {"last_used_at", column("last_used_at")}});
    }
    return answer;
}

Json seededQuickReplies(const QString &workspaceId, const QString &updatedAt) {
    namespace q = quickreplyrpcs;
    Json rows = Json::array();
    // Ids carry the workspace's own last group, so that two workspaces never share one.
    const auto idOf = [&workspaceId](const char *suffix) {
        // Needs a full dashed uuid, whose first 8 and last 12 characters are whole groups.
        // Workspace 11111111-2222-4333-8444-555555555555 with suffix "01" gives
        // 11111111-0001-4000-8000-555555555555, still a valid uuid as quick_reply_used_v1 demands.
        return workspaceId.left(8) + QStringLiteral("-00") + QString::fromLatin1(suffix) + QStringLiteral("-4000-8000-") +
               workspaceId.right(12);
    };
    for (const q::SeedReply &seed : q::kSeedReplies) {
        const QString id = idOf(seed.suffix);
        Json row{{"id", id.toStdString()},
                 {"workspace_id", workspaceId.toStdString()},
                 {"channel", seed.channel},
                 {"shortcut", seed.shortcut},
                 {"title", seed.title},
                 {"content", seed.content},
                 {"is_active", true},
                 {"sort_order", seed.sortOrder},
                 {"last_used_at", nullptr},
                 {"updated_at", updatedAt.toStdString()},
                 {"media", Json::array()}};
        // The path decides whether there is media; without it the row keeps its empty array.
        if (seed.mediaPath)
            row["media"] = Json::array({Json{{"bucket", "chat_media"},
                                             {"path", seed.mediaPath},
                                             {"media_type", seed.mediaType},
                                             {"type", "image"},
                                             {"sort_order", 0}}});
        rows.push_back(std::move(row));
    }
    // One reply switched off by the owner: never offered.
    Json off{{"id", idOf("99").toStdString()},
             {"workspace_id", workspaceId.toStdString()},
             {"channel", "all"},
             {"shortcut", "promo-noel"},
             {"title", "Promotion de Noël"},
             {"content", "Profitez de -20 % sur toute la boutique jusqu’au 24 décembre !"},
             {"is_active", false},
             {"sort_order", 5},
             {"updated_at", updatedAt.toStdString()},
             {"media", Json::array()}};
    // search() drops this row through active(), while the view and workspaceQuickReplyList() still
    // return it with is_active false.
    rows.push_back(std::move(off));
    return rows;
}

void installQuickReplyRpcs(StandinServer &server) {
    namespace q = quickreplyrpcs;
    // Goes by the table, not by workspace: once it exists, even empty, nothing is seeded, so rows
    // set up beforehand are left alone.
    if (!server.tables().has(q::kChat, q::kTable)) {
        Json rows = Json::array();
        const QString updatedAt = server.clock().now().toIsoUtc();
        if (server.tables().has(q::kChat, QStringLiteral("workspaces")))
            for (const Json &workspace : server.tableRows(QStringLiteral("workspaces"), q::kChat)) {
                const QString id = q::text(workspace, "id");
                // The seeded ids are cut from the workspace id, so one that isn't a uuid would
                // give malformed reply ids.
                if (!uuid::isUuid(id)) continue;
                for (const Json &row : seededQuickReplies(id, updatedAt)) rows.push_back(row);
            }
        // Set even when no workspace was found, so the table exists from here on and a second
        // installation doesn't seed it.
        server.setTable(q::kTable, rows, q::kChat);
    }
    StandinServer *self = &server;
    server.onRpc(QStringLiteral("search_quick_replies_v1"), [self](const Request &request) { return q::search(*self, request); });
    server.onRpc(QStringLiteral("quick_reply_used_v1"), [self](const Request &request) { return q::used(*self, request); });
    server.onTable(QStringLiteral("quick_replies_with_media_v1"), [self](const Request &request) { return q::view(*self, request); });
}

} // namespace standin
