/*
 * Reads and writes shops through two backend calls, using an invoker that is given or, failing
 * that, a time-bounded one. Replies to the listing are checked before anything is returned, and a
 * mismatch is thrown. One wrapper turns those throws, and the backend's own, into an empty
 * optional.
 */
#include "commerce/kavelin_shop_repository.h"

#include "commerce/kavelin_catalog_amount.h"

namespace kavelin::commerce {

KavelinShopRepository::KavelinShopRepository(relance::RelanceRpcInvoker invoke)
    : _invoke(invoke ? std::move(invoke) : relance::boundedRelanceRpcInvoker(nullptr, nullptr, relance::kRelanceCatalogTimeoutMicros)) {}

Task<QList<Json>> KavelinShopRepository::list(QString workspaceId) const {
    // The invoker is copied into the coroutine frame before the first suspension, so nothing after
    // the wait reads this object.
    relance::RelanceRpcInvoker invoke = _invoke;
    const QString schema = QStringLiteral("chat");
    const QString function = QStringLiteral("kavelin_shops_list_v1");
    Json params = Json::object();
    params["p_workspace_id"] = workspaceId;
    const Json reply = co_await invoke(schema, function, std::move(params));
    const Json &shops = json::member(reply, "shops");
    if (!reply.is_object() || !shops.is_array()) throw KavelinCatalogTypeError(QStringLiteral("shops is no array"));
    // A reply naming no workspace passes; one naming another does not.
    const Json &named = json::member(reply, "workspace_id");
    if (!named.is_null() && !(named.is_string() && json::string(named) == workspaceId))
        throw KavelinCatalogFormatError(QStringLiteral("Boutiques hors périmètre."));
    QList<Json> list;
    // One entry that is not an object fails the whole listing: with two good shops and a null, the
    // caller gets the error, not two shops. An empty array is a valid, empty list.
    for (const Json &shop : shops) {
        if (!shop.is_object()) throw KavelinCatalogTypeError(QStringLiteral("shop is no object"));
        list.append(shop);
    }
    co_return list;
}

Task<std::optional<QList<Json>>> KavelinShopRepository::listOrNone(QString workspaceId) const {
    const KavelinShopRepository self = *this; // the caller may drop this repository meanwhile
    try {
        Task<QList<Json>> listing = self.list(std::move(workspaceId));
        QList<Json> shops = co_await std::move(listing);
        co_return shops;
    } catch (...) {
        co_return std::nullopt;
    }
}

Task<void> KavelinShopRepository::save(QString workspaceId, Json shop) const {
    relance::RelanceRpcInvoker invoke = _invoke;
    const QString schema = QStringLiteral("chat");
    const QString function = QStringLiteral("kavelin_shop_save_v1");
    Json params = Json::object();
    params["p_workspace_id"] = workspaceId;
    params["p_shop"] = std::move(shop);
    co_await invoke(schema, function, std::move(params));
}

} // namespace kavelin::commerce
