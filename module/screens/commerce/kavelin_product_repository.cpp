/*
 * Turns catalog searches, shop listings, saves and retirements into backend calls and checks the
 * answers before handing them on. Each of these methods copies the invoker, builds a parameter
 * object and awaits one backend function. Helpers that need a certain JSON type raise
 * KavelinCatalogTypeError, while a reply that fails the check of workspace, shop or saved id
 * raises KavelinCatalogFormatError with a French message. Retiring is the exception, as its reply
 * is not read. Nothing is kept between calls, so the caller carries the last product forward to
 * ask for the next page.
 */
#include "commerce/kavelin_product_repository.h"

#include "commerce/kavelin_catalog_amount.h"

namespace kavelin::commerce {

namespace product_repository {

const QString kSchema = QStringLiteral("chat");

// A value of another type counts as false instead of failing: the number 1 or the text "true" does
// not pass. Flags such as can_manage therefore stay off unless the backend states them plainly.
bool exactlyTrue(const Json &reply, const char *key) {
    const Json &value = json::member(reply, key);
    return value.is_boolean() && value.get<bool>();
}

// Callers use this for its throw and ignore the result; it runs before they look up keys in the
// reply.
const Json &objectReply(const Json &reply) {
    if (!reply.is_object()) throw KavelinCatalogTypeError(QStringLiteral("catalog reply is no object"));
    return reply;
}

QString requiredText(const Json &map, const char *key) {
    const Json &value = json::member(map, key);
    if (!value.is_string()) throw KavelinCatalogTypeError(QStringLiteral("%1 is no text").arg(QLatin1String(key)));
    return json::string(value);
}

// Only null takes the fallback. A number or an object under the key still throws, so a malformed
// reply is not hidden behind a default.
QString textOr(const Json &map, const char *key, const QString &fallback) {
    const Json &value = json::member(map, key);
    if (value.is_null()) return fallback;
    if (!value.is_string()) throw KavelinCatalogTypeError(QStringLiteral("%1 is no text").arg(QLatin1String(key)));
    return json::string(value);
}

// A reply that names a workspace names the one asked; one naming none passes.
bool namesNoOtherWorkspace(const Json &reply, const QString &workspaceId) {
    const Json &named = json::member(reply, "workspace_id");
    return named.is_null() || (named.is_string() && json::string(named) == workspaceId);
}

// Stricter than namesNoOtherWorkspace: a reply that leaves the workspace out fails here.
bool namesWorkspace(const Json &reply, const QString &workspaceId) {
    const Json &named = json::member(reply, "workspace_id");
    return named.is_string() && json::string(named) == workspaceId;
}

// Both parts must match, because a store id identifies a shop only together with its source. The
// shop's name is not compared.
bool namesShop(const Json &reply, const KavelinCatalogShop &shop) {
    const Json &source = json::member(reply, "source");
    const Json &store = json::member(reply, "source_store_id");
    return source.is_string() && json::string(source) == shop.source && store.is_string() &&
           json::string(store) == shop.sourceStoreId;
}

// The result refers into `reply`, so the reply must outlive the loop that walks it; callers keep
// it in a local.
const Json &arrayOf(const Json &reply, const char *key) {
    const Json &value = json::member(reply, key);
    if (!value.is_array()) throw KavelinCatalogTypeError(QStringLiteral("%1 is no array").arg(QLatin1String(key)));
    return value;
}

// Gives one half of the page cursor. Without a last product both halves go out as explicit nulls,
// so the first page sends the same parameter names as later ones.
Json textOrNull(const std::optional<Json> &after, const char *key) {
    if (!after) return Json();
    const Json &value = json::member(*after, key);
    if (value.is_null()) return Json();
    return KavelinCatalogAmount::textOfValue(value);
}

} // namespace product_repository

// The braces evaluate left to right, so when several keys are bad the failure names the first of
// source, source_store_id and name. Empty texts are accepted.
KavelinCatalogShop KavelinCatalogShop::fromMap(const Json &map) {
    namespace d = product_repository;
    return {d::requiredText(map, "source"), d::requiredText(map, "source_store_id"), d::requiredText(map, "name")};
}

KavelinProductRepository::KavelinProductRepository(relance::RelanceRpcInvoker invoke)
    : _invoke(invoke ? std::move(invoke) : relance::boundedRelanceRpcInvoker(nullptr, nullptr, relance::kRelanceCatalogTimeoutMicros)) {}

Task<KavelinProductPage> KavelinProductRepository::search(QString workspaceId, QString query, std::optional<Json> after,
                                                          std::optional<KavelinCatalogShop> shop) const {
    namespace d = product_repository;
    // The copy lives in the coroutine's own frame, so the pending call does not depend on the
    // repository's member once it is suspended.
    relance::RelanceRpcInvoker invoke = _invoke;
    Json params = Json::object();
    params["p_workspace_id"] = workspaceId;
    if (shop) {
        params["p_source"] = shop->source;
        params["p_source_store_id"] = shop->sourceStoreId;
    }
    params["p_query"] = query;
    params["p_after_name"] = d::textOrNull(after, "name");
    params["p_after_id"] = d::textOrNull(after, "id");
    params["p_limit"] = kPageSize;
    // The shop decides both the function called and the two extra parameters above; they have to
    // change together.
    const QString function = shop ? QStringLiteral("kavelin_catalog_search_by_shop_v1") : QStringLiteral("kavelin_catalog_search_v3");
    const Json reply = co_await invoke(d::kSchema, function, std::move(params));
    d::objectReply(reply);
    if (shop) {
        // A search in one shop needs the reply to confirm workspace, no_send and shop. The search
        // across shops below is looser: a missing workspace_id passes, but a different or non-text
        // one fails.
        if (!d::namesWorkspace(reply, workspaceId) || !d::exactlyTrue(reply, "no_send") || !d::namesShop(reply, *shop))
            throw KavelinCatalogFormatError(QStringLiteral("Catalogue boutique hors périmètre."));
    } else if (!d::namesNoOtherWorkspace(reply, workspaceId)) {
        throw KavelinCatalogFormatError(QStringLiteral("Catalogue hors périmètre."));
    }
    KavelinProductPage page;
    for (const Json &product : d::arrayOf(reply, "products")) {
        // One product that is no object fails the whole page; it is not skipped, so the caller
        // never gets a silently shortened list.
        if (!product.is_object()) throw KavelinCatalogTypeError(QStringLiteral("product is no object"));
        page.products.append(product);
    }
    page.hasMore = d::exactlyTrue(reply, "has_more");
    page.canManage = d::exactlyTrue(reply, "can_manage");
    page.catalogMode = d::requiredText(reply, "catalog_mode");
    // Passing the field's current value as fallback makes the defaults declared in
    // KavelinProductPage apply: a null currency_code leaves "XAF". catalog_mode above has no such
    // default and must be a text.
    page.qdlCatalogMode = d::textOr(reply, "qdl_catalog_mode", page.qdlCatalogMode);
    page.currencyCode = d::textOr(reply, "currency_code", page.currencyCode);
    page.catalogAuthority = d::textOr(reply, "catalog_authority", page.catalogAuthority);
    page.setupRequired = d::exactlyTrue(reply, "setup_required");
    co_return page;
}

Task<QList<KavelinCatalogShop>> KavelinProductRepository::shops(QString workspaceId) const {
    namespace d = product_repository;
    relance::RelanceRpcInvoker invoke = _invoke;
    // QStringLiteral stays out of the awaited expression (GCC cannot place its array there).
    const QString function = QStringLiteral("kavelin_catalog_shops_v1");
    Json params = Json::object();
    params["p_workspace_id"] = workspaceId;
    const Json reply = co_await invoke(d::kSchema, function, std::move(params));
    d::objectReply(reply);
    // The scope is checked before the list is read, so shops of another workspace are never
    // converted.
    if (!d::namesWorkspace(reply, workspaceId) || !d::exactlyTrue(reply, "no_send"))
        throw KavelinCatalogFormatError(QStringLiteral("Boutiques hors périmètre."));
    QList<KavelinCatalogShop> shops;
    for (const Json &shop : d::arrayOf(reply, "shops")) {
        if (!shop.is_object()) throw KavelinCatalogTypeError(QStringLiteral("shop is no object"));
        // One malformed shop makes the whole listing fail, while an empty array gives an empty
        // list.
        shops.append(KavelinCatalogShop::fromMap(shop));
    }
    co_return shops;
}

Task<Json> KavelinProductRepository::save(QString workspaceId, Json product, KavelinCatalogShop shop) const {
    namespace d = product_repository;
    relance::RelanceRpcInvoker invoke = _invoke;
    Json params = Json::object();
    params["p_workspace_id"] = workspaceId;
    params["p_source"] = shop.source;
    params["p_source_store_id"] = shop.sourceStoreId;
    // Copied, not moved: `product` is read again for the revision and, after the call, for its id.
    params["p_product"] = product;
    params["p_expected_revision"] = catalogExpectedRevision(product);
    const QString function = QStringLiteral("kavelin_catalog_save_in_shop_v1");
    Json reply = co_await invoke(d::kSchema, function, std::move(params));
    const QString sentId = KavelinCatalogAmount::textOfValue(json::member(product, "id"));
    const Json &id = json::member(reply, "id");
    // The stored product is accepted only if it carries the id that was sent, as a text. The type
    // tests stand before the json::string call because || stops at the first failure. A throw here
    // comes after the backend has answered, so it means the save is unconfirmed, not that nothing
    // was stored.
    if (!reply.is_object() || !d::namesWorkspace(reply, workspaceId) || !d::exactlyTrue(reply, "no_send") ||
        !id.is_string() || json::string(id) != sentId || !d::namesShop(reply, shop))
        throw KavelinCatalogFormatError(QStringLiteral("Enregistrement boutique non confirmé."));
    co_return reply;
}

Task<void> KavelinProductRepository::retire(QString workspaceId, Json product) const {
    namespace d = product_repository;
    relance::RelanceRpcInvoker invoke = _invoke;
    const Json &item = json::member(product, "catalog_item_id");
    // catalog_item_id wins and id is the fallback. For example, a product with a null
    // catalog_item_id and the id "p7" is retired by "p7"; with neither, null is sent.
    const Json &id = item.is_null() ? json::member(product, "id") : item;
    Json params = Json::object();
    params["p_workspace_id"] = workspaceId;
    params["p_catalog_item_id"] = id.is_null() ? Json() : Json(KavelinCatalogAmount::textOfValue(id));
    params["p_expected_revision"] = catalogExpectedRevision(product);
    const QString function = QStringLiteral("kavelin_catalog_retire_v2");
    // The reply is dropped, so the caller learns of a failure only through what the invoker
    // throws.
    co_await invoke(d::kSchema, function, std::move(params));
}

} // namespace kavelin::commerce
