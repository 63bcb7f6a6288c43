/*
 * Sends two remote calls through an injected invoker, one that reads a catalogue of shops and
 * products and one that creates an order, and checks each answer against the request before
 * handing it on. Both answers go through the same unwrapping step, which yields one JSON object or
 * throws. The object's own state is the trimmed workspace id and the invoker, so one call leaves
 * nothing behind for the next. A failed check throws a RelanceStateError whose text is a fixed
 * code.
 */
#include "inbox_screen/kavelin_qdl_sales_catalog.h"

#include "app_services/bounded_read.h"

namespace kavelin::mature_workspace {

using relance::RelanceStateError;

const QStringList &KavelinQdlSalesCatalog::allowedMetadataKeys() {
    static const QStringList keys{QStringLiteral("ui_source"),           QStringLiteral("customer_city"),
                                  QStringLiteral("customer_address"),    QStringLiteral("customer_district"),
                                  QStringLiteral("customer_email"),      QStringLiteral("customer_first_name"),
                                  QStringLiteral("customer_last_name"),  QStringLiteral("customer_age"),
                                  QStringLiteral("customer_profession")};
    return keys;
}

Json kavelinQdlCatalogReply(const Json &answer) {
    // The pointer steps inward without copying, and the copy is made at the return. [[{...}]]
    // takes two steps to reach its object, while an empty array or one with two elements ends the
    // loop as an array and is refused below.
    const Json *value = &answer;
    while (value->is_array() && value->size() == 1) value = &(*value)[0];
    if (!value->is_object()) throw RelanceStateError(QStringLiteral("QDL_CATALOG_RESPONSE_INVALID"));
    return *value;
}

// The id is trimmed once here because load and create compare it exactly with the id in the
// answer.
KavelinQdlSalesCatalog::KavelinQdlSalesCatalog(QString workspaceId, relance::RelanceRpcInvoker invoke)
    : _workspaceId(workspaceId.trimmed()), _invoke(std::move(invoke)) {}

Task<relance::QueueDelaySalesCatalogData> KavelinQdlSalesCatalog::load(QString countryIso2, std::optional<QString> source,
                                                                      std::optional<QString> storeId) {
    Json params = Json::object();
    params["p_workspace_id"] = _workspaceId;
    // An absent filter is still sent, as an explicit null, so the call has the same set of
    // parameters each time.
    params["p_store_id"] = storeId ? Json(*storeId) : Json();
    params["p_source"] = source ? Json(*source) : Json();
    params["p_country_iso2"] = countryIso2;
    // These copies live in the coroutine, so nothing after the await reads the members through
    // this.
    const relance::RelanceRpcInvoker invoke = _invoke;
    const QString workspace = _workspaceId;
    Json answer = co_await invoke(QStringLiteral("relance"), QStringLiteral("queue_delay_sales_catalog_workspace_v1"), params);
    // The records of a catalogue of thousands of products are made on a worker thread.
    auto make = [workspace, source, storeId](const Json &reply) {
        relance::QueueDelaySalesCatalogData data = relance::QueueDelaySalesCatalogData::fromMap(kavelinQdlCatalogReply(reply));
        // The flag starts from the workspace match, and each record can only turn it false. With
        // store "s1" asked, a single product of "s2" refuses the whole catalogue instead of being
        // dropped from it. Empty lists pass.
        bool scoped = data.workspaceId == workspace;
        for (const relance::QueueDelaySalesStore &store : data.stores) scoped = scoped && !store.id.isEmpty() && !store.source.isEmpty();
        for (const relance::QueueDelaySalesProduct &product : data.products)
            scoped = scoped && !product.id().isEmpty() && !product.source().isEmpty() && !product.storeId().isEmpty() &&
                     (!storeId || product.storeId() == *storeId) && (!source || product.source() == *source);
        if (!scoped) throw RelanceStateError(QStringLiteral("QDL_CATALOG_SCOPE_UNCONFIRMED"));
        return data;
    };
    co_return co_await services::recordsOffThread<relance::QueueDelaySalesCatalogData>(
        std::make_shared<const Json>(std::move(answer)), make);
}

Task<relance::QueueDelayEntry> KavelinQdlSalesCatalog::create(KavelinQdlSalesOrder order) {
    // Metadata that is not an object, such as null, counts as empty and is sent as {}. Only the
    // keys are tested below, with case, and the values go out as given.
    const Json metadata = order.metadata.is_object() ? order.metadata : Json::object();
    for (auto it = metadata.begin(); it != metadata.end(); ++it)
        if (!allowedMetadataKeys().contains(QString::fromStdString(it.key())))
            throw RelanceStateError(QStringLiteral("QDELAY_SALES_METADATA_RESERVED"));
    Json params = Json::object();
    params["p_workspace_id"] = _workspaceId;
    params["p_request_id"] = order.requestId;
    params["p_full_name"] = order.fullName;
    params["p_phone"] = order.phone;
    params["p_country_iso2"] = order.countryIso2;
    params["p_country_name"] = order.countryName;
    params["p_lead_source"] = order.leadSource;
    params["p_comment"] = order.comment;
    params["p_agent_comment"] = order.agentComment;
    // The instant is sent in UTC, so 14:30 at UTC+2 goes out as 12:30:00.000Z with its date.
    params["p_due_at"] = order.dueAt.toUTC().toString(Qt::ISODateWithMs);
    params["p_catalog_lines"] = Json::array({order.product.selection()});
    params["p_metadata"] = metadata;
    const relance::RelanceRpcInvoker invoke = _invoke;
    const QString workspace = _workspaceId;
    const Json answer = co_await invoke(QStringLiteral("relance"), QStringLiteral("queue_delay_sales_order_create_workspace_v1"), params);
    const Json reply = kavelinQdlCatalogReply(answer);
    const relance::QueueDelayEntry entry = relance::QueueDelayEntry::fromMap(reply);
    const Json &order_ = json::member(reply, "canonical_order_id");
    const Json &reference = json::member(reply, "invoice_source_reference");
    // The parts must agree with each other: entry "42" needs the reference "qdelay:42", and
    // "qdelay:43" is refused. A missing workspace id reads as empty, which cannot match a
    // non-empty workspace.
    const bool confirmed = !entry.id.isEmpty() && entry.workspaceId.value_or(QString()) == workspace && order_.is_string() &&
                           !json::string(order_).trimmed().isEmpty() && reference.is_string() &&
                           json::string(reference) == QStringLiteral("qdelay:") + entry.id;
    // This is thrown after the server has answered, so it means the save is not confirmed, not
    // that nothing was saved.
    if (!confirmed) throw RelanceStateError(QStringLiteral("KAVELIN_QDL_SAVE_UNCONFIRMED"));
    co_return entry;
}

} // namespace kavelin::mature_workspace
