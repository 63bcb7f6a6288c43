#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include "queue_delay/relances_repository.h"
#include "runtime/json/json.h"

#include <QList>
#include <QString>
#include <optional>

namespace kavelin::commerce {

// A shop that owns products in the catalog, identified by `source` + ":" + `sourceStoreId`.
struct KavelinCatalogShop {
    QString source;
    QString sourceStoreId;
    QString name;

    // The three keys must be texts; else a type failure.
    static KavelinCatalogShop fromMap(const Json &map);
    QString key() const { return source + QLatin1Char(':') + sourceStoreId; }
    bool operator==(const KavelinCatalogShop &) const = default;
};

// One page of search results, the products as the backend sent them (by name, then id).
struct KavelinProductPage {
    QList<Json> products;
    bool hasMore = false;
    bool canManage = false;
    QString catalogMode;
    QString qdlCatalogMode = QStringLiteral("canonical");
    QString currencyCode = QStringLiteral("XAF");
    QString catalogAuthority = QStringLiteral("quendo.catalog_items");
    bool setupRequired = false;
};

// The client's access to the workspace's part of the central catalog, in schema "chat". Holds no
// state: each user makes one and may drop it at any time. Backend failures reach the caller as
// they are; replies the backend cannot tie to the workspace (and shop) asked fail with French
// format failures.
class KavelinProductRepository final {
public:
    static constexpr int kPageSize = 40;

    // No invoker: the process's backend client, each call bounded.
    explicit KavelinProductRepository(relance::RelanceRpcInvoker invoke = {});

    // `after`: the last product shown (its `name` and `id`), none for the first page.
    Task<KavelinProductPage> search(QString workspaceId, QString query, std::optional<Json> after,
                                    std::optional<KavelinCatalogShop> shop = std::nullopt) const;
    Task<QList<KavelinCatalogShop>> shops(QString workspaceId) const;
    // The stored product, which replaces the local one.
    Task<Json> save(QString workspaceId, Json product, KavelinCatalogShop shop) const;
    Task<void> retire(QString workspaceId, Json product) const;

private:
    relance::RelanceRpcInvoker _invoke;
};

} // namespace kavelin::commerce
