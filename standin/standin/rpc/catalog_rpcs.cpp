/*
 * Answers the catalog, shop, waitlist and commerce-badge RPC calls from the server's in-memory
 * tables, and fills those tables with seed data. installCatalogRpcs seeds when the product table
 * is absent, then binds one handler to each RPC name. A handler parses the body, lets admit settle
 * who calls and for which workspace, checks its arguments, then reads or writes rows of that
 * workspace. What one call leaves for the next lies in the tables. Changes to stored products and
 * waitlist entries must carry the revision or time stamp the client last read. Shops and products
 * are seeded first, because waitlist entries and associations are built from them.
 */
#include "standin/rpc/catalog_rpcs.h"

#include "standin/memory_tables.h"
#include "standin/seed_workspace.h"
#include "standin/standin_server.h"

#include "runtime/ids/uuid.h"

#include <QPointer>
#include <QSet>
#include <algorithm>
#include <optional>
#include <vector>

namespace standin {
namespace catalog_rpcs_detail {

// rowsOf looks in this schema alone, so a table kept elsewhere, such as the associations under
// kCampaign, has to be read through server.tables() directly.
const QString kChat = QStringLiteral("chat");
const QString kProducts = QStringLiteral("catalog_products");
const QString kShops = QStringLiteral("catalog_shops");
const QString kManagers = QStringLiteral("catalog_managers");
const QString kSettings = QStringLiteral("catalog_settings");
// Both the largest and the default search page. The seed places two products of the same name at
// indexes 39 and 40, on either side of this limit, so another value moves the page break away from
// that pair.
constexpr int kPageCap = 40;

// The currencies the client's amount table knows.
const QStringList kCurrencies{QStringLiteral("USD"), QStringLiteral("XAF"), QStringLiteral("XOF"), QStringLiteral("CDF"),
                              QStringLiteral("GNF"), QStringLiteral("MGA"), QStringLiteral("CNY"), QStringLiteral("AUD"),
                              QStringLiteral("EUR"), QStringLiteral("MAD"), QStringLiteral("AED"), QStringLiteral("JPY"),
                              QStringLiteral("CAD"), QStringLiteral("GBP"), QStringLiteral("RUB")};

// Reads a member as text whether it holds a string or an integer, so 7 and "7" compare alike.
// Null, booleans, fractions and objects come out empty, which callers mostly treat as not given.
QString textOf(const Json &row, const char *key) {
    const Json &value = json::member(row, key);
    if (value.is_string()) return json::string(value);
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    return {};
}

// Ignores case, since the same UUID may be written in either. An empty id matches nothing, not
// even another empty one, so a row lacking the column is not paired with a parameter that was left
// out.
bool sameId(const QString &a, const QString &b) { return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0; }

// Hands out a reference, or a static empty list when the table does not exist, so callers can loop
// without a check. Handlers finish their loop, and copy what they still need, before they insert
// or update.
const std::vector<Json> &rowsOf(StandinServer &server, const QString &table) {
    static const std::vector<Json> none;
    if (!server.tables().has(kChat, table)) return none;
    return server.tables().view(kChat, table);
}

// Error answer in PostgREST's form. The codes used here are PostgreSQL's SQLSTATEs, such as 42501
// for insufficient privilege and 23505 for a unique violation, beside PostgREST's own PGRST ones.
// The HTTP status is picked separately at each call.
Response refuse(int status, const char *code, const QString &message) {
    return Response::postgrestError(status, QString::fromLatin1(code), message);
}

// Filled by admit, and to be used only after admit returned no refusal, because a refused call can
// leave it half filled. Changing products or shops requires manages; the waitlist handlers ask for
// membership alone.
struct Caller {
    QString userId;
    QString workspaceId; // lower-case, a workspace the caller is an active agent of
    bool manages = false;
};

// The caller of a call naming `p_workspace_id`, or the refusal to answer.
std::optional<Response> admit(StandinServer &server, const Request &request, const Json &params, Caller *caller) {
    // The checks go from token to workspace id to membership, so a call without a valid token gets
    // 401 before its parameters are looked at. The user id is taken from the verified claims, not
    // from the body.
    Json claims;
    if (!server.verifyAccessToken(request.bearerToken(), &claims)) return refuse(401, "PGRST301", QStringLiteral("JWT required"));
    caller->userId = textOf(claims, "sub");
    const QString workspace = textOf(params, "p_workspace_id");
    if (!uuid::isUuid(workspace)) return refuse(400, "22P02", QStringLiteral("invalid input syntax for type uuid"));
    bool member = false;
    // An agent row counts unless its active flag is the boolean false; a missing or null flag
    // leaves the agent active. One matching active row is enough, whatever other rows of the same
    // user say.
    for (const Json &agent : rowsOf(server, QStringLiteral("agents"))) {
        if (!sameId(textOf(agent, "user_id"), caller->userId) || !sameId(textOf(agent, "workspace_id"), workspace)) continue;
        const Json &active = json::member(agent, "active");
        if (active.is_boolean() && !active.get<bool>()) continue;
        member = true;
    }
    if (!member) return refuse(403, "42501", QStringLiteral("not a member of this workspace"));
    // Lower-case for the rows written later. Answers repeat p_workspace_id in the client's own
    // spelling instead.
    caller->workspaceId = workspace.toLower();
    // Looked up after membership, so a manager row alone does not admit a user who is no longer an
    // active agent.
    for (const Json &row : rowsOf(server, kManagers))
        if (sameId(textOf(row, "workspace_id"), workspace) && sameId(textOf(row, "user_id"), caller->userId)) caller->manages = true;
    return std::nullopt;
}

// Without a settings row the result is an empty object, from which search can still build its
// answer: catalog_mode falls back to canonical and setup_required to false.
Json settingsOf(StandinServer &server, const QString &workspace) {
    for (const Json &row : rowsOf(server, kSettings))
        if (sameId(textOf(row, "workspace_id"), workspace)) return row;
    return Json::object();
}

// What the client reads of a stored product: every key but the model's own.
Json productOf(const Json &row) {
    // Works on a copy, so the stored row keeps the keys dropped here. save uses it as well and
    // then puts the workspace and shop keys back into its own answer.
    Json product = row;
    for (const char *key : {"workspace_id", "source", "source_store_id", "retired"}) product.erase(key);
    return product;
}

// Orders by name and, for equal names, by id, which makes the order total as long as ids differ.
// search uses it both to sort and to test the cursor; if the two followed different rules, pages
// would skip or repeat products.
bool before(const Json &a, const Json &b) {
    const int byName = QString::compare(textOf(a, "name"), textOf(b, "name"));
    if (byName != 0) return byName < 0;
    return textOf(a, "id") < textOf(b, "id");
}

// Serves both search RPCs; byShop adds the shop filter and the shop keys of the answer. Paging
// works by the last name and id seen rather than by an offset, so products added or retired
// between two calls do not shift the next page.
Response search(StandinServer &server, const Request &request, bool byShop) {
    // A request without a usable JSON body is handled as an empty object, which admit then refuses
    // for lack of a workspace id.
    const Json params = request.json().value_or(Json::object());
    Caller caller;
    if (const std::optional<Response> refused = admit(server, request, params, &caller)) return *refused;
    const QString source = textOf(params, "p_source");
    const QString store = textOf(params, "p_source_store_id");
    const QString query = textOf(params, "p_query").trimmed().toCaseFolded();
    const Json &afterName = json::member(params, "p_after_name");
    // The cursor takes the shape of a product row, so before can compare it with stored rows
    // directly. Its id matters when the page broke between two products of the same name.
    const Json afterKey{{"name", textOf(params, "p_after_name")}, {"id", textOf(params, "p_after_id")}};
    bool ok = false;
    int limit = textOf(params, "p_limit").toInt(&ok);
    // A limit that is missing, unreadable, zero, negative or above the cap becomes the cap: 25
    // stays 25, while 0 and 100 both give 40.
    if (!ok || limit <= 0 || limit > kPageCap) limit = kPageCap;
    std::vector<Json> matching;
    for (const Json &row : rowsOf(server, kProducts)) {
        if (!sameId(textOf(row, "workspace_id"), caller.workspaceId)) continue;
        const Json &retired = json::member(row, "retired");
        if (retired.is_boolean() && retired.get<bool>()) continue;
        // A shop is the pair of source and store id, compared exactly and with case, unlike UUIDs.
        // The same store id under two sources therefore means two shops.
        if (byShop && (textOf(row, "source") != source || textOf(row, "source_store_id") != store)) continue;
        // Matches anywhere in the name with both sides case-folded: CAFÉ finds "Café Arabica 250
        // g", but Cafe does not, as accents still count.
        if (!query.isEmpty() && !textOf(row, "name").toCaseFolded().contains(query)) continue;
        // Keeps the rows strictly after the cursor, so the last product of the previous page is
        // not repeated. The cursor is compared by value, so it works even when that product has
        // been retired since. A null p_after_name asks for the first page.
        if (!afterName.is_null() && !before(afterKey, row)) continue;
        matching.push_back(row);
    }
    // Rows were collected in table order, so the sort has to come before the cut to the limit;
    // cutting first would return an arbitrary selection.
    std::sort(matching.begin(), matching.end(), before);
    const Json settings = settingsOf(server, caller.workspaceId);
    Json products = Json::array();
    // With 41 matches and a limit of 40, the page holds 40 products and has_more is true; with 40
    // matches it is false. Rows up to the cursor are already left out, so has_more speaks of what
    // follows this page.
    for (size_t i = 0; i < matching.size() && i < size_t(limit); ++i) products.push_back(productOf(matching[i]));
    Json answer{{"workspace_id", textOf(params, "p_workspace_id")},
                {"products", products},
                {"has_more", matching.size() > size_t(limit)},
                {"can_manage", caller.manages},
                {"catalog_mode", json::member(settings, "catalog_mode").is_string() ? json::member(settings, "catalog_mode") : Json("canonical")},
                {"qdl_catalog_mode", json::member(settings, "qdl_catalog_mode")},
                {"currency_code", json::member(settings, "currency_code")},
                {"catalog_authority", json::member(settings, "catalog_authority")},
                {"setup_required", json::member(settings, "setup_required").is_boolean() && json::member(settings, "setup_required").get<bool>()}};
    if (byShop) {
        // The shop is echoed as it was asked for, without a check that it exists: an unknown shop
        // gives an empty page, not a refusal.
        answer["no_send"] = true;
        answer["source"] = source;
        answer["source_store_id"] = store;
    }
    return Response::json(answer);
}

// Looks up by catalog_item_id and does not pass over retired products. It returns a copy, which
// stays valid while the caller updates the table.
std::optional<Json> storedProduct(StandinServer &server, const QString &workspace, const QString &itemId) {
    for (const Json &row : rowsOf(server, kProducts))
        if (sameId(textOf(row, "workspace_id"), workspace) && sameId(textOf(row, "catalog_item_id"), itemId)) return row;
    return std::nullopt;
}

// Null, an integer, or the text of one: what the client sends as the expected revision.
bool revisionMatches(const Json &stored, const Json &expected) {
    // Both values go through textOf, so a stored 3 matches 3 and "3", but not "03". A null
    // expectation matches no stored row; it is how a client says that the product should not exist
    // yet.
    const Json &current = json::member(stored, "revision");
    if (expected.is_null()) return false;
    return textOf(Json{{"r", expected}}, "r") == textOf(Json{{"r", current}}, "r");
}

// save uses this as its existence test: an empty result means that the workspace has no named shop
// under this source and store.
QString shopName(StandinServer &server, const QString &workspace, const QString &source, const QString &store) {
    for (const Json &row : rowsOf(server, kShops))
        if (sameId(textOf(row, "workspace_id"), workspace) && textOf(row, "source") == source &&
            textOf(row, "source_store_id") == store)
            return textOf(row, "name");
    return {};
}

Response save(StandinServer &server, const Request &request) {
    const Json params = request.json().value_or(Json::object());
    Caller caller;
    if (const std::optional<Response> refused = admit(server, request, params, &caller)) return *refused;
    if (!caller.manages) return refuse(403, "42501", QStringLiteral("catalog managers only"));
    const Json &product = json::member(params, "p_product");
    if (!product.is_object()) return refuse(400, "22023", QStringLiteral("p_product must be an object"));
    const QString itemId = textOf(product, "catalog_item_id");
    // Both ids must be the same UUID, apart from case. storedProduct finds a product by
    // catalog_item_id while saveWaitlist finds it by id, so a row where they differed would be two
    // products to those lookups.
    if (!uuid::isUuid(itemId) || !sameId(textOf(product, "id"), itemId))
        return refuse(400, "22P02", QStringLiteral("invalid input syntax for type uuid"));
    const QString source = textOf(params, "p_source");
    const QString store = textOf(params, "p_source_store_id");
    if (shopName(server, caller.workspaceId, source, store).isEmpty())
        return refuse(404, "P0002", QStringLiteral("shop not in this workspace"));
    if (!kCurrencies.contains(textOf(product, "currency_code"))) return refuse(400, "22023", QStringLiteral("unknown currency"));
    bool priced = false;
    // Takes an integer or its text, so 1500 and "1500" both pass. A fraction such as 12.5 is
    // refused, because textOf gives nothing for the number and toLongLong fails on the text.
    const qint64 price = textOf(product, "sale_price_minor").toLongLong(&priced);
    if (!priced || price <= 0) return refuse(400, "22023", QStringLiteral("sale_price_minor must be a positive integer"));
    const std::optional<Json> stored = storedProduct(server, caller.workspaceId, itemId);
    const Json &expected = json::member(params, "p_expected_revision");
    // Optimistic locking. A stored product needs its current revision, so of two clients editing
    // revision 3 the second gets 409. A product not stored yet needs a null revision; a number
    // there means the client believes in a row that does not exist.
    if (stored && !revisionMatches(*stored, expected)) return refuse(409, "40001", QStringLiteral("stale revision"));
    if (!stored && !expected.is_null()) return refuse(409, "40001", QStringLiteral("stale revision"));
    // Starts from what the client sent and then overwrites the keys the server decides, so the
    // order matters: a revision, workspace or source inside p_product is replaced below.
    Json row = product;
    row.erase("terms");
    // Stored as a number even when the client sent text.
    row["sale_price_minor"] = price;
    Json metadata = json::member(product, "metadata").is_object() ? json::member(product, "metadata") : Json::object();
    // The client sends the terms as a key of their own, but they are stored inside metadata.
    // Without a terms object, the metadata is stored just as it was sent, including terms it may
    // already hold.
    if (json::member(product, "terms").is_object()) metadata["pricing_terms_v2"] = json::member(product, "terms");
    row["metadata"] = metadata;
    // Counts up from the stored row, not from the client's copy: a stored 3 becomes 4, and a new
    // product starts at 1.
    row["revision"] = stored ? json::member(*stored, "revision").get<qint64>() + 1 : 1;
    row["workspace_id"] = caller.workspaceId;
    // The shop comes from the call, not from the stored row, so a save naming another shop of the
    // workspace moves the product there.
    row["source"] = source;
    row["source_store_id"] = store;
    // Cleared for stored products too, so saving a retired one with its current revision brings it
    // back into the search.
    row["retired"] = false;
    if (stored)
        server.updateRows(
            kProducts,
            [&](const Json &r) { return sameId(textOf(r, "workspace_id"), caller.workspaceId) && sameId(textOf(r, "catalog_item_id"), itemId); },
            row, kChat);
    else
        server.insertRow(kProducts, row, kChat);
    // Built from the row just written, so the client receives the new revision that its next save
    // or retire must send.
    Json answer = productOf(row);
    answer["workspace_id"] = textOf(params, "p_workspace_id");
    answer["no_send"] = true;
    answer["source"] = source;
    answer["source_store_id"] = store;
    return Response::json(answer);
}

Response retire(StandinServer &server, const Request &request) {
    const Json params = request.json().value_or(Json::object());
    Caller caller;
    if (const std::optional<Response> refused = admit(server, request, params, &caller)) return *refused;
    if (!caller.manages) return refuse(403, "42501", QStringLiteral("catalog managers only"));
    const QString itemId = textOf(params, "p_catalog_item_id");
    if (!uuid::isUuid(itemId)) return refuse(400, "22P02", QStringLiteral("invalid input syntax for type uuid"));
    const std::optional<Json> stored = storedProduct(server, caller.workspaceId, itemId);
    if (!stored) return refuse(404, "P0002", QStringLiteral("product not in this workspace"));
    // A null revision is refused here as well, since a product that can be retired already has
    // one.
    if (!revisionMatches(*stored, json::member(params, "p_expected_revision")))
        return refuse(409, "40001", QStringLiteral("stale revision"));
    // The row stays in the table with its flag set, and search passes over it. Raising the
    // revision makes copies read before the retirement stale, so an edit begun earlier cannot
    // revive the product unnoticed.
    server.updateRows(
        kProducts,
        [&](const Json &r) { return sameId(textOf(r, "workspace_id"), caller.workspaceId) && sameId(textOf(r, "catalog_item_id"), itemId); },
        Json{{"retired", true}, {"revision", json::member(*stored, "revision").get<qint64>() + 1}}, kChat);
    return Response::json(Json{{"ok", true}});
}

Response shops(StandinServer &server, const Request &request) {
    const Json params = request.json().value_or(Json::object());
    Caller caller;
    if (const std::optional<Response> refused = admit(server, request, params, &caller)) return *refused;
    Json list = Json::array();
    // Reads the three keys with at(), so a shop row has to carry them; the seed and saveShop both
    // write them.
    for (const Json &row : rowsOf(server, kShops))
        if (sameId(textOf(row, "workspace_id"), caller.workspaceId))
            list.push_back(Json{{"source", row.at("source")}, {"source_store_id", row.at("source_store_id")}, {"name", row.at("name")}});
    return Response::json(Json{{"workspace_id", textOf(params, "p_workspace_id")}, {"no_send", true}, {"shops", list}});
}

// The workspace's own shop list: every shop, connected or local, with its id.
Response workspaceShops(StandinServer &server, const Request &request) {
    const Json params = request.json().value_or(Json::object());
    Caller caller;
    if (const std::optional<Response> refused = admit(server, request, params, &caller)) return *refused;
    Json list = Json::array();
    for (const Json &row : rowsOf(server, kShops))
        if (sameId(textOf(row, "workspace_id"), caller.workspaceId)) {
            // Dropping the source keys leaves source_connection_id in place, which is null for a
            // local shop and set for a connected one.
            Json shop = row;
            for (const char *key : {"workspace_id", "source", "source_store_id"}) shop.erase(key);
            list.push_back(shop);
        }
    return Response::json(Json{{"workspace_id", textOf(params, "p_workspace_id")}, {"shops", list}});
}

// Creates a local shop (a map without `id`) or renames one; names are unique in a workspace.
Response saveShop(StandinServer &server, const Request &request) {
    const Json params = request.json().value_or(Json::object());
    Caller caller;
    if (const std::optional<Response> refused = admit(server, request, params, &caller)) return *refused;
    if (!caller.manages) return refuse(403, "42501", QStringLiteral("catalog managers only"));
    const Json &shop = json::member(params, "p_shop");
    if (!shop.is_object()) return refuse(400, "22023", QStringLiteral("p_shop must be an object"));
    const QString name = textOf(shop, "name").trimmed();
    // The length is taken after trimming, so a name of blanks is refused as empty. QString counts
    // UTF-16 units, so a character outside the basic plane counts as two.
    if (name.isEmpty() || name.size() > 160) return refuse(400, "22023", QStringLiteral("name must hold 1 to 160 characters"));
    const QString id = textOf(shop, "id");
    // Only a null id stands for a new shop; an empty or malformed one is refused. Past this check
    // an empty id therefore reliably means that a shop is to be created.
    if (!json::member(shop, "id").is_null() && !uuid::isUuid(id))
        return refuse(400, "22P02", QStringLiteral("invalid input syntax for type uuid"));
    // One pass both finds the shop to rename and looks for a name clash. The shop itself is left
    // out of the clash test, so changing only the case of its name is allowed. For a new shop the
    // id is empty, matches no row, and every shop of the workspace is compared.
    bool found = false;
    for (const Json &row : rowsOf(server, kShops)) {
        if (!sameId(textOf(row, "workspace_id"), caller.workspaceId)) continue;
        if (sameId(textOf(row, "id"), id)) found = true;
        else if (textOf(row, "name").compare(name, Qt::CaseInsensitive) == 0)
            return refuse(409, "23505", QStringLiteral("shop name already used"));
    }
    // A local shop has no store id from outside, so one is made from the first eight characters of
    // its UUID: 1a2b3c4d-… gives ws-1a2b3c4d. The new shop gets the source "workspace" and no
    // connection.
    if (id.isEmpty()) {
        const QString created = uuid::v4();
        server.insertRow(kShops,
                         Json{{"id", created}, {"workspace_id", caller.workspaceId}, {"source", "workspace"},
                              {"source_store_id", QStringLiteral("ws-") + created.left(8)}, {"source_connection_id", nullptr},
                              {"name", name}},
                         kChat);
        return Response::json(Json{{"id", created}, {"name", name}});
    }
    // Tested after the loop, so a name clash is reported before an unknown id.
    if (!found) return refuse(404, "P0002", QStringLiteral("shop not in this workspace"));
    server.updateRows(
        kShops, [&](const Json &r) { return sameId(textOf(r, "workspace_id"), caller.workspaceId) && sameId(textOf(r, "id"), id); },
        Json{{"name", name}}, kChat);
    return Response::json(Json{{"id", id}, {"name", name}});
}

// ---- The customer waitlist: `waitlist_entries` (`id`, `workspace_id`, `conversation_id`,
// `product_id`, `product_name`, `shop_id`, `shop_name`, `phone_digits`, `until_at`, `reason`,
// `cancelled_at`, `updated_at`); `active` is worked out when listed: not withdrawn, not yet due.

const QString kWaitlist = QStringLiteral("waitlist_entries");
// Fixed page size of the waitlist; unlike search, listWaitlist takes no limit from the client.
constexpr int kWaitlistPage = 20;

// Running means neither withdrawn nor due. An entry whose deadline equals now is already due, and
// one with an unreadable deadline counts as not running.
bool waitlistRunning(const Json &row, Instant now) {
    if (!json::member(row, "cancelled_at").is_null()) return false;
    const std::optional<Instant> until = Instant::parseIso8601(textOf(row, "until_at"));
    return until && *until > now;
}

// active is worked out on the copy for each listing, because it changes with the clock while the
// stored row stays the same.
Json waitlistRowOf(const Json &row, Instant now) {
    Json shown = row;
    shown.erase("workspace_id");
    shown["active"] = waitlistRunning(row, now);
    return shown;
}

// Confines the lookup to the workspace, so a conversation of another workspace looks the same to
// the caller as one that does not exist.
std::optional<Json> conversationOf(StandinServer &server, const QString &workspace, const QString &id) {
    for (const Json &row : rowsOf(server, QStringLiteral("conversations")))
        if (sameId(textOf(row, "workspace_id"), workspace) && sameId(textOf(row, "id"), id)) return row;
    return std::nullopt;
}

Response listWaitlist(StandinServer &server, const Request &request) {
    const Json params = request.json().value_or(Json::object());
    Caller caller;
    if (const std::optional<Response> refused = admit(server, request, params, &caller)) return *refused;
    const QString conversation = textOf(params, "p_conversation_id");
    const QString after = textOf(params, "p_after_id");
    // Both parameters are optional: an empty conversation id lists the whole workspace, an empty
    // cursor the first page. When given, they must be UUIDs.
    if ((!conversation.isEmpty() && !uuid::isUuid(conversation)) || (!after.isEmpty() && !uuid::isUuid(after)))
        return refuse(400, "22P02", QStringLiteral("invalid input syntax for type uuid"));
    const Json &history = json::member(params, "p_history");
    const bool withHistory = history.is_boolean() && history.get<bool>();
    // Read once, so the filter and the active flag of a row agree even if its deadline passes
    // during the call.
    const Instant now = server.clock().now();
    std::vector<Json> matching;
    for (const Json &row : rowsOf(server, kWaitlist)) {
        if (!sameId(textOf(row, "workspace_id"), caller.workspaceId)) continue;
        if (!conversation.isEmpty() && !sameId(textOf(row, "conversation_id"), conversation)) continue;
        // The cursor is the id of the last row seen. It is compared in lower case exactly as the
        // sort below does, and the two must stay alike or pages would skip or repeat entries.
        if (!after.isEmpty() && textOf(row, "id").toLower() <= after.toLower()) continue;
        // Without history, withdrawn and due entries are left out; with it they are listed too,
        // told apart by active.
        if (!withHistory && !waitlistRunning(row, now)) continue;
        matching.push_back(row);
    }
    std::sort(matching.begin(), matching.end(), [](const Json &a, const Json &b) { return textOf(a, "id").toLower() < textOf(b, "id").toLower(); });
    Json rows = Json::array();
    // With 24 matches the first page has 20 rows and has_more is true; the next, after the 20th
    // id, has 4 and it is false.
    for (size_t i = 0; i < matching.size() && i < size_t(kWaitlistPage); ++i) rows.push_back(waitlistRowOf(matching[i], now));
    return Response::json(Json{{"workspace_id", textOf(params, "p_workspace_id")}, {"rows", rows}, {"has_more", matching.size() > size_t(kWaitlistPage)}});
}

// Creates an entry (no expected revision) or changes the one of this conversation and product
// whose revision is the expected one; one running entry per conversation and product.
Response saveWaitlist(StandinServer &server, const Request &request) {
    const Json params = request.json().value_or(Json::object());
    Caller caller;
    if (const std::optional<Response> refused = admit(server, request, params, &caller)) return *refused;
    const QString conversationId = textOf(params, "p_conversation_id");
    const QString productId = textOf(params, "p_product_id");
    const QString shopId = textOf(params, "p_shop_id");
    // Unlike in listWaitlist, these three ids are required, so an empty one is refused too.
    for (const QString &id : {conversationId, productId, shopId})
        if (!uuid::isUuid(id)) return refuse(400, "22P02", QStringLiteral("invalid input syntax for type uuid"));
    const std::optional<Json> conversation = conversationOf(server, caller.workspaceId, conversationId);
    if (!conversation) return refuse(404, "P0002", QStringLiteral("conversation not in this workspace"));
    std::optional<Json> product;
    for (const Json &row : rowsOf(server, kProducts))
        if (sameId(textOf(row, "workspace_id"), caller.workspaceId) && sameId(textOf(row, "id"), productId)) product = row;
    std::optional<Json> shop;
    for (const Json &row : rowsOf(server, kShops))
        if (sameId(textOf(row, "workspace_id"), caller.workspaceId) && sameId(textOf(row, "id"), shopId)) shop = row;
    if (!product || !shop) return refuse(404, "P0002", QStringLiteral("product or shop not in this workspace"));
    const Instant now = server.clock().now();
    const std::optional<Instant> until = Instant::parseIso8601(textOf(params, "p_until_at"));
    // A deadline equal to now is refused as well, matching waitlistRunning, for which such an
    // entry would already be due.
    if (!until || *until <= now) return refuse(400, "22023", QStringLiteral("p_until_at must lie in the future"));
    const Json &reason = json::member(params, "p_reason");
    // The limit applies to text; a reason of another type is not refused but stored as null.
    if (reason.is_string() && json::string(reason).size() > 4000) return refuse(400, "22023", QStringLiteral("p_reason is too long"));
    const QString expected = textOf(params, "p_expected_updated_at");
    // An entry is identified by conversation and product. The shop is not part of it, so the same
    // product in another shop changes or collides with the same entry.
    const auto sameEntry = [&](const Json &row) {
        return sameId(textOf(row, "workspace_id"), caller.workspaceId) && sameId(textOf(row, "conversation_id"), conversationId) &&
               sameId(textOf(row, "product_id"), productId);
    };
    // The entry being edited is exempt from the running test, or a running entry could not be
    // changed. Past entries of the same pair, due or withdrawn, do not stand in the way of a new
    // one.
    std::optional<Json> edited;
    for (const Json &row : rowsOf(server, kWaitlist)) {
        if (!sameEntry(row)) continue;
        if (!expected.isEmpty() && textOf(row, "updated_at") == expected) edited = row;
        else if (waitlistRunning(row, now)) return refuse(409, "23505", QStringLiteral("a running entry exists for this product"));
    }
    // An expected stamp that matched no entry means that the client's copy is out of date, so the
    // call must not fall through and create a new entry.
    if (!expected.isEmpty() && !edited) return refuse(409, "40001", QStringLiteral("stale revision"));
    // Written for a new entry and an edit alike. Setting cancelled_at to null lets an edit put a
    // withdrawn entry back to running. updated_at serves as the revision, so it is renewed on each
    // save.
    Json fields{{"shop_id", textOf(*shop, "id")},
                {"shop_name", textOf(*shop, "name")},
                {"until_at", until->toIsoUtcMicros()},
                {"reason", reason.is_string() ? reason : Json()},
                {"cancelled_at", nullptr},
                {"updated_at", now.toIsoUtcMicros()}};
    // The stamp returned is the text stored, and the client has to send it back unchanged, since
    // saveWaitlist and cancelWaitlist compare it as text.
    if (edited) {
        const QString id = textOf(*edited, "id");
        server.updateRows(kWaitlist, [&](const Json &r) { return sameId(textOf(r, "id"), id); }, fields, kChat);
        return Response::json(Json{{"id", id}, {"updated_at", fields.at("updated_at")}});
    }
    Json row = fields;
    row["id"] = uuid::v4();
    row["workspace_id"] = caller.workspaceId;
    // Taken from the stored rows rather than the parameters, so the entry has the ids in the
    // spelling of the tables.
    row["conversation_id"] = textOf(*conversation, "id");
    row["product_id"] = textOf(*product, "id");
    row["product_name"] = textOf(*product, "name");
    // Only the plus sign is removed; other separators in the contact's number would remain.
    row["phone_digits"] = textOf(*conversation, "contact_phone").remove(QLatin1Char('+'));
    server.insertRow(kWaitlist, row, kChat);
    return Response::json(Json{{"id", row.at("id")}, {"updated_at", row.at("updated_at")}});
}

Response cancelWaitlist(StandinServer &server, const Request &request) {
    const Json params = request.json().value_or(Json::object());
    Caller caller;
    if (const std::optional<Response> refused = admit(server, request, params, &caller)) return *refused;
    const QString id = textOf(params, "p_id");
    if (!uuid::isUuid(id)) return refuse(400, "22P02", QStringLiteral("invalid input syntax for type uuid"));
    std::optional<Json> stored;
    for (const Json &row : rowsOf(server, kWaitlist))
        if (sameId(textOf(row, "workspace_id"), caller.workspaceId) && sameId(textOf(row, "id"), id)) stored = row;
    if (!stored) return refuse(404, "P0002", QStringLiteral("entry not in this workspace"));
    // An entry that is already withdrawn is refused like a stale one, even with the right stamp,
    // so its first withdrawal time is kept. A due entry can still be withdrawn.
    if (textOf(*stored, "updated_at") != textOf(params, "p_expected_updated_at") || !json::member(*stored, "cancelled_at").is_null())
        return refuse(409, "40001", QStringLiteral("stale revision"));
    const QString now = server.clock().now().toIsoUtcMicros();
    // Both columns get the same stamp, so the withdrawal also counts as a new revision and copies
    // read earlier become stale.
    server.updateRows(kWaitlist, [&](const Json &r) { return sameId(textOf(r, "id"), id); }, Json{{"cancelled_at", now}, {"updated_at", now}},
                      kChat);
    return Response::json(Json{{"ok", true}});
}

// ---- The proven associations of schema "campaign": `commerce_associations` (`workspace_id`,
// `conversation_id` and the association's keys as the client reads them).

const QString kCampaign = QStringLiteral("campaign");
// A table of the campaign schema, while the agents that admit checks and the conversations are
// still read from chat.
const QString kAssociations = QStringLiteral("commerce_associations");

Response commerceBadges(StandinServer &server, const Request &request) {
    const Json params = request.json().value_or(Json::object());
    Caller caller;
    if (const std::optional<Response> refused = admit(server, request, params, &caller)) return *refused;
    const Json &ids = json::member(params, "p_conversation_ids");
    if (!ids.is_array()) return refuse(400, "22023", QStringLiteral("p_conversation_ids must be an array"));
    Json rows = Json::array();
    // One malformed id refuses the whole call, whereas a well-formed id of no conversation in this
    // workspace is left out of the answer. A known conversation without associations gets a row
    // with an empty list.
    for (const Json &id : ids) {
        const QString conversation = id.is_string() ? json::string(id) : QString();
        if (!uuid::isUuid(conversation)) return refuse(400, "22P02", QStringLiteral("invalid input syntax for type uuid"));
        if (!conversationOf(server, caller.workspaceId, conversation)) continue;
        Json associations = Json::array();
        // One branch of the conditional is a temporary, so the result is one too; binding it to a
        // const reference keeps it alive for the loop below.
        const std::vector<Json> &stored =
            server.tables().has(kCampaign, kAssociations) ? server.tables().view(kCampaign, kAssociations) : std::vector<Json>();
        for (const Json &row : stored) {
            if (!sameId(textOf(row, "workspace_id"), caller.workspaceId) || !sameId(textOf(row, "conversation_id"), conversation)) continue;
            Json association = row;
            for (const char *key : {"workspace_id", "conversation_id", "id"}) association.erase(key);
            associations.push_back(association);
        }
        rows.push_back(Json{{"conversation_id", conversation}, {"associations", associations}});
    }
    return Response::json(Json{{"workspace_id", textOf(params, "p_workspace_id")}, {"coverage", "proven_evidence_only"}, {"rows", rows}});
}

struct ShopSeed {
    const char *source;
    const char *store;
    const char *name;
};

// The order matters: products are spread over these four by index modulo 4, and the waitlist seed
// picks shops by position.
const ShopSeed kShopSeeds[] = {
    {"youcan", catalog_seed::kYoucanStore, "YouCan Akwa"},
    {"shopify", catalog_seed::kShopifyStore, "Shopify Bonanjo"},
    {"workspace", catalog_seed::kMainShop, "Boutique principale"},
    {"workspace", catalog_seed::kMarketShop, "Stand du marché Mboppi"},
};

// Bases before and after the boundary name in text order; each comes in four forms.
const char *const kEarlyBases[] = {"Ananas séché", "Beurre de karité", "Bissap", "Café Arabica", "Chaussures cuir",
                                   "Chemise lin", "Djembé", "Eau de coco", "Huile de palme", "Miel de l'Adamaoua"};
// These 16 bases in four forms give 64 names. É has a higher code than Z, so the Écharpe names
// sort last under the plain comparison used here.
const char *const kLateBases[] = {"Parfum Oud", "Piment jaune", "Poivre de Penja", "Robe kaba", "Sac raphia", "Savon noir",
                                  "Sandales", "Sel de Bamenda", "Tapis tissé", "Thé vert", "Tissu ndop", "Vanille",
                                  "Vin de palme", "Yaourt local", "Zobo", "Écharpe"};
const char *const kForms[] = {"250 g", "500 g", "1 kg", "lot de 3"};

// Douala's customers waiting for products (running, due and withdrawn entries) and the
// associations proven for a few of its conversations, dated from the server's clock.
void seedWaitlistAndAssociations(StandinServer &server, const Json &shops, const Json &products) {
    // Relies on conversations being present already; without them both tables are set empty. The
    // shops passed in must begin with Douala's four, because they are picked by index.
    const QString douala = QString::fromLatin1(seed_workspace::kBoutiqueDouala);
    const Instant now = server.clock().now();
    // One day in microseconds, the unit plusMicros takes.
    constexpr qint64 day = 86'400'000'000;
    QList<Json> customers;
    for (const Json &row : rowsOf(server, QStringLiteral("conversations")))
        if (sameId(textOf(row, "workspace_id"), douala) && !textOf(row, "contact_phone").isEmpty()) customers.append(row);
    Json entries = Json::array();
    const auto entry = [&](int index, const Json &customer, const Json &product, const Json &shop, qint64 untilDays, bool withdrawn,
                           const Json &reason) {
        // A UUID of version 5 is computed from its name, so entry 3 has the same id after each
        // seeding and tests can rely on it.
        const QString id = uuid::v5(QStringLiteral("3d0b8c5e-4f1a-4b2e-9c7d-2a6f1e0b9c31"), QStringLiteral("waitlist:%1").arg(index));
        // Two days ago less one more minute per index, so entry 3 was changed 2 days and 3 minutes
        // ago. Entries thus have differing stamps, as real revisions would.
        const QString updated = now.plusMicros(-day * 2 - qint64(index) * 60'000'000).toIsoUtcMicros();
        entries.push_back(Json{{"id", id},
                               {"workspace_id", douala},
                               {"conversation_id", textOf(customer, "id")},
                               {"product_id", textOf(product, "id")},
                               {"product_name", textOf(product, "name")},
                               {"shop_id", textOf(shop, "id")},
                               {"shop_name", textOf(shop, "name")},
                               {"phone_digits", textOf(customer, "contact_phone").remove(QLatin1Char('+'))},
                               {"until_at", now.plusMicros(untilDays * day).toIsoUtcMicros()},
                               {"reason", reason},
                               {"cancelled_at", withdrawn ? Json(updated) : Json()},
                               {"updated_at", updated}});
    };
    // Up to 24 running entries, one per customer: more than a page of 20, so with enough customers
    // the list has a second page.
    const int running = std::min<int>(24, int(customers.size()));
    // Entry 5, for example, waits for product 15 in shop 1 and is due in 10 days. Every third
    // entry has a reason, the others null.
    for (int i = 0; i < running; ++i)
        entry(i, customers.at(i), products.at(size_t(i * 3 % products.size())), shops.at(size_t(i % 4)), 5 + i,
              false, i % 3 == 0 ? Json(QStringLiteral("Attend la taille M, rappeler avant la fin du mois.")) : Json());
    if (!customers.isEmpty()) {
        // Withdrawn although its deadline is 12 days ahead, so cancelled_at alone makes it
        // inactive. The next one is the opposite case: not withdrawn, but due 3 days ago. Their
        // products, 5 and 8, differ from the first customer's running one, product 0.
        entry(100, customers.at(0), products.at(5), shops.at(2), 12, true, Json(QStringLiteral("A trouvé ailleurs.")));
        entry(101, customers.at(0), products.at(8), shops.at(0), -3, false, Json());
    }
    server.setTable(kWaitlist, entries, kChat);

    Json associations = Json::array();
    const auto associate = [&](const Json &customer, const Json &shop, const Json &product, const char *kind, int targeted, int queued,
                               int accepted, int replies, std::optional<qint64> daysAgo) {
        // Null when nothing was accepted. The delivery and reply times also need at least one
        // reply, and a reply falls one hour after acceptance: with daysAgo 1 it came 23 hours ago.
        const Json at = daysAgo ? Json(now.plusMicros(-*daysAgo * day).toIsoUtcMicros()) : Json();
        // Unlike the seeded entries, these get random ids, which commerceBadges strips from its
        // answer.
        associations.push_back(Json{{"id", uuid::v4()},
                                    {"workspace_id", douala},
                                    {"conversation_id", textOf(customer, "id")},
                                    {"shop_name", textOf(shop, "name")},
                                    {"product_id", product.is_null() ? Json() : Json(textOf(product, "id"))},
                                    {"product_name", product.is_null() ? Json() : Json(textOf(product, "name"))},
                                    {"association_kind", kind},
                                    {"targeted_count", targeted},
                                    {"queued_count", queued},
                                    {"accepted_count", accepted},
                                    {"reply_count", replies},
                                    {"last_accepted_at", at},
                                    {"last_delivered_at", daysAgo && replies > 0 ? at : Json()},
                                    {"last_reply_at", daysAgo && replies > 0 ? Json(now.plusMicros(-*daysAgo * day + 3'600'000'000).toIsoUtcMicros()) : Json()}});
    };
    if (customers.size() >= 2) {
        // Three cases: accepted with replies, accepted without a reply and without a product, and
        // queued but never accepted, which has no times at all.
        associate(customers.at(0), shops.at(0), products.at(3), "audience_origin", 4, 3, 3, 2, 1);
        associate(customers.at(0), shops.at(1), Json(), "promoted", 2, 2, 1, 0, 6);
        associate(customers.at(1), shops.at(2), products.at(10), "promoted", 1, 1, 0, 0, std::nullopt);
    }
    server.setTable(kAssociations, associations, kCampaign);
}

void seedCatalog(StandinServer &server) {
    // Reads agents and conversations from the server, so both must be in place before; otherwise
    // the catalog has no managers and the waitlist no entries.
    const QString douala = QString::fromLatin1(seed_workspace::kBoutiqueDouala);
    Json shopRows = Json::array();
    for (const ShopSeed &shop : kShopSeeds)
        shopRows.push_back(Json{{"id", uuid::v5(QStringLiteral("3d0b8c5e-4f1a-4b2e-9c7d-2a6f1e0b9c31"),
                                                QStringLiteral("shop:%1:%2").arg(QLatin1String(shop.source), QLatin1String(shop.store)))},
                                {"workspace_id", douala},
                                {"source", shop.source},
                                {"source_store_id", shop.store},
                                {"source_connection_id", QLatin1String(shop.source) == QLatin1String("workspace")
                                                             ? Json()
                                                             : Json(uuid::v5(QStringLiteral("3d0b8c5e-4f1a-4b2e-9c7d-2a6f1e0b9c31"),
                                                                             QStringLiteral("connection:%1").arg(QLatin1String(shop.source))))},
                                {"name", shop.name}});
    // A shop of another workspace, never listed for Douala.
    shopRows.push_back(Json{{"id", QStringLiteral("3d0b8c5e-0000-4000-8000-0000000000ff")},
                            {"workspace_id", QString::fromLatin1(seed_workspace::kServiceClientYaounde)},
                            {"source", "woocommerce"},
                            {"source_store_id", "wc-yaounde"},
                            {"name", "WooCommerce Yaoundé"}});
    server.setTable(kShops, shopRows, kChat);

    QStringList names;
    for (const char *base : kEarlyBases)
        for (const char *form : kForms) names.append(QStringLiteral("%1 %2").arg(QString::fromUtf8(base), QLatin1String(form)));
    // The early bases make 40 names; keeping 39 and adding the boundary name twice puts its two
    // copies at indexes 39 and 40. A first page of 40 thus ends on one and the next starts with
    // the other, which works only if the cursor compares ids as well.
    names = names.mid(0, 39);
    names.append(QString::fromLatin1(catalog_seed::kBoundaryName));
    names.append(QString::fromLatin1(catalog_seed::kBoundaryName));
    QStringList late;
    for (const char *base : kLateBases)
        for (const char *form : kForms) late.append(QStringLiteral("%1 %2").arg(QString::fromUtf8(base), QLatin1String(form)));
    // Compares as before does, so index order, id order and search order agree.
    std::sort(late.begin(), late.end(), [](const QString &a, const QString &b) { return QString::compare(a, b) < 0; });
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) { return QString::compare(a, b) < 0; });
    // Fills up to kProductCount after the 41 names so far. The late list has 64, so a count above
    // 105 would not be reached.
    names.append(late.mid(0, catalog_seed::kProductCount - int(names.size())));

    Json products = Json::array();
    // The last product is the parent of the variants below. Its id depends on the final number of
    // names, so it is taken once the list is complete.
    const QString main = catalog_seed::productId(int(names.size()) - 1);
    for (int i = 0; i < names.size(); ++i) {
        const ShopSeed &shop = kShopSeeds[i % 4];
        const QString id = catalog_seed::productId(i);
        QString currency = QStringLiteral("XAF");
        qint64 price = 500 + qint64(i) * 250;
        // Products 7, 32, 57 and so on are in EUR, 13, 38, 63 in USD, the rest in XAF. The price
        // is in minor units: product 7 costs 1557, or 15.57 EUR, while XAF has no smaller unit, so
        // product 2 costs 1000 francs.
        if (i % 25 == 7) {
            currency = QStringLiteral("EUR");
            price = 1550 + i;
        } else if (i % 25 == 13) {
            currency = QStringLiteral("USD");
            price = 1999 + i;
        }
        Json product{{"id", id},
                     {"catalog_item_id", id},
                     {"name", names.at(i)},
                     {"currency_code", currency},
                     {"sale_price_minor", price},
                     {"description", i % 3 == 0 ? Json(QStringLiteral("Produit de la boutique de Douala, livré à Akwa et Bonanjo.")) : Json("")},
                     {"sku", QStringLiteral("%1").arg(10000 + i)},
                     {"category", i % 2 == 0 ? "Épicerie" : "Mode"},
                     {"kind", i % 5 == 0 ? "physical_product" : "service"},
                     {"track_stock", i % 5 == 0},
                     {"revision", 1 + i % 3},
                     {"metadata", Json::object()},
                     {"workspace_id", douala},
                     {"source", shop.source},
                     {"source_store_id", shop.store},
                     {"retired", false}};
        // For product 4 at 1500, three pieces cost 4500 - 750 = 3750. These indexes leave 4 when
        // divided by 5, the EUR ones 2 and the USD ones 3, so the price put into total_fcfa is in
        // XAF here.
        if (i % 10 == 4)
            product["metadata"] = Json{{"pricing_terms_v2",
                                        Json{{"installments", Json::array({Json{{"count", 3}, {"discount_percent", 5}}})},
                                             {"bundles", Json::array({Json{{"quantity", 3}, {"total_fcfa", price * 3 - price / 2}}})}}},
                                       {"origin", "quendo"}};
        if (i == 21) {
            // A product of the older keys only: its unit price and terms in the pricing columns.
            product.erase("sale_price_minor");
            // The numbers fit together: three instalments of 4000 make the unit price of 12000,
            // and two pieces cost 22000 instead of 24000.
            product["unit_price_fcfa"] = 12000;
            product["three_installment_each_fcfa"] = 4000;
            product["bundle_quantity"] = 2;
            product["bundle_price_fcfa"] = 22000;
        }
        // Takes the three products just before the last one. The test against main also guards
        // labels, which has three elements and would be read past its end at index 3.
        if (i >= int(names.size()) - 4 && id != main) {
            // Variants of the last product.
            static const char *const labels[] = {"Rouge / Taille M", "Bleu / Taille L", "Noir / Taille S"};
            const char *label = labels[i - (int(names.size()) - 4)];
            product["parent_catalog_item_id"] = main;
            product["variant_label"] = label;
            // The colour is the part before the slash: "Rouge / Taille M" gives "Rouge".
            product["variant_attributes"] = Json{{"label", label}, {"couleur", QString::fromUtf8(label).section(QLatin1Char('/'), 0, 0).trimmed()}};
        }
        products.push_back(product);
    }
    server.setTable(kProducts, products, kChat);

    // Douala's local agent manages its catalog; Yaoundé's catalog has no manager.
    Json managers = Json::array();
    for (const Json &agent : rowsOf(server, QStringLiteral("agents")))
        if (sameId(textOf(agent, "workspace_id"), douala) && !textOf(agent, "user_id").isEmpty() &&
            textOf(agent, "email") == QLatin1String("agent@kavelin.test"))
            managers.push_back(Json{{"id", uuid::v4()}, {"workspace_id", douala}, {"user_id", textOf(agent, "user_id")}});
    server.setTable(kManagers, managers, kChat);
    // Called with the arrays built above, after the product and shop tables are set, so entries
    // refer to ids that exist.
    seedWaitlistAndAssociations(server, shopRows, products);
    server.setTable(kSettings,
                    Json::array({Json{{"id", douala},
                                      {"workspace_id", douala},
                                      {"catalog_mode", "canonical"},
                                      {"qdl_catalog_mode", "canonical"},
                                      {"currency_code", "XAF"},
                                      {"catalog_authority", "quendo.catalog_items"},
                                      {"setup_required", false}}}),
                    kChat);
}

} // namespace catalog_rpcs_detail

// Seeds without asking whether the tables exist, unlike installCatalogRpcs. Shop, product and
// waitlist ids come out the same again; manager and association ids are new.
void catalog_seed::reseed(StandinServer &server) { catalog_rpcs_detail::seedCatalog(server); }

// Pads the index with zeros to 12 decimal digits, so product 39 ends in 000000000039. With equal
// lengths, text order is index order, which search needs to break ties between equal names.
QString catalog_seed::productId(int index) { return QStringLiteral("c47a1000-0000-4000-8000-%1").arg(index, 12, 10, QLatin1Char('0')); }

void installCatalogRpcs(StandinServer &server) {
    namespace d = catalog_rpcs_detail;
    // Tables that are already there are kept, so a server prepared with its own products is not
    // overwritten.
    if (!server.tables().has(d::kChat, d::kProducts)) d::seedCatalog(server);
    // The handlers hold a QPointer, which turns null when the server is destroyed; a call arriving
    // after that gets 503 instead of reaching a dead object.
    QPointer<StandinServer> self(&server);
    // Takes a plain function pointer, so a handler cannot capture anything and gets the server as
    // an argument. The two search lambdas convert to one because they capture nothing.
    const auto route = [self](Response (*handle)(StandinServer &, const Request &)) {
        return [self, handle](const Request &request) {
            if (!self) return d::refuse(503, "PGRST000", QStringLiteral("unavailable"));
            return handle(*self, request);
        };
    };
    server.onRpc(QStringLiteral("kavelin_catalog_search_v3"),
                 route([](StandinServer &s, const Request &r) { return d::search(s, r, false); }), d::kChat);
    server.onRpc(QStringLiteral("kavelin_catalog_search_by_shop_v1"),
                 route([](StandinServer &s, const Request &r) { return d::search(s, r, true); }), d::kChat);
    server.onRpc(QStringLiteral("kavelin_catalog_shops_v1"), route(&d::shops), d::kChat);
    server.onRpc(QStringLiteral("kavelin_catalog_save_in_shop_v1"), route(&d::save), d::kChat);
    server.onRpc(QStringLiteral("kavelin_catalog_retire_v2"), route(&d::retire), d::kChat);
    server.onRpc(QStringLiteral("kavelin_shops_list_v1"), route(&d::workspaceShops), d::kChat);
    server.onRpc(QStringLiteral("kavelin_shop_save_v1"), route(&d::saveShop), d::kChat);
    server.onRpc(QStringLiteral("kavelin_waitlist_list_v1"), route(&d::listWaitlist), d::kChat);
    server.onRpc(QStringLiteral("kavelin_waitlist_save_v2"), route(&d::saveWaitlist), d::kChat);
    server.onRpc(QStringLiteral("kavelin_waitlist_cancel_v1"), route(&d::cancelWaitlist), d::kChat);
    // Registered under the campaign schema, unlike the calls above, so a client has to address
    // that schema to reach it.
    server.onRpc(QStringLiteral("kavelin_commerce_badges_v1"), route(&d::commerceBadges), d::kCampaign);
}

} // namespace standin
