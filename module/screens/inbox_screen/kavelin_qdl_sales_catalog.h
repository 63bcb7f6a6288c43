#pragma once

#include "queue_delay/relances_repository.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace kavelin::mature_workspace {

// What a sales order of the manual follow-up carries.
using KavelinQdlSalesOrder = relance::QueueDelaySalesOrder;

// The sales catalog of one workspace (its shops and products for a country) and the sales order
// that carries a manual follow-up. Answers the server cannot tie to the workspace are refused.
class KavelinQdlSalesCatalog final {
public:
    // The only metadata keys a sales order may carry.
    static const QStringList &allowedMetadataKeys();

    KavelinQdlSalesCatalog(QString workspaceId, relance::RelanceRpcInvoker invoke);

    const QString &workspaceId() const { return _workspaceId; }

    // Fails "QDL_CATALOG_RESPONSE_INVALID" (no object), "QDL_CATALOG_SCOPE_UNCONFIRMED" (another
    // workspace, a shop or product without its ids, one of another shop or source than asked).
    Task<relance::QueueDelaySalesCatalogData> load(QString countryIso2, std::optional<QString> source, std::optional<QString> storeId);
    // Fails "QDELAY_SALES_METADATA_RESERVED" before any call for a key outside the nine, and
    // "KAVELIN_QDL_SAVE_UNCONFIRMED" unless the answer is the workspace's entry with its order.
    Task<relance::QueueDelayEntry> create(KavelinQdlSalesOrder order);

private:
    QString _workspaceId;
    relance::RelanceRpcInvoker _invoke;
};

// One object, unwrapped from any nesting of one-element arrays; else "QDL_CATALOG_RESPONSE_INVALID".
Json kavelinQdlCatalogReply(const Json &answer);

} // namespace kavelin::mature_workspace
