#include "features/queue_forms/kavelin_queue_payment_selection.h"

#include "runtime/composition/composition_scope.h"
#include "runtime/diagnostics/debug_log.h"

#include <QHash>

namespace kavelin::queue_forms {

namespace queue_payment_detail {

QString textAt(const Json &map, const char *key) {
    if (!map.is_object() || !map.contains(key) || !map[key].is_string()) return QString();
    return json::string(map[key]).trimmed();
}

// The label revisions of every workspace (or chat page conversation) of the composition root.
struct Revisions {
    QHash<QString, int> byKey;
};

} // namespace queue_payment_detail

KavelinQueuePaymentSelectionResult KavelinQueuePaymentSelectionResult::fromMap(const Json &answer) {
    KavelinQueuePaymentSelectionResult result;
    result.conversationId = queue_payment_detail::textAt(answer, "conversation_id");
    result.paymentLabelId = queue_payment_detail::textAt(answer, "legacy_payment_label_id");
    const Json &labels = json::member(answer, "legacy_labels");
    if (labels.is_array()) result.labels = labels;
    return result;
}

Json KavelinQueuePaymentSelectionResult::paymentWorkspace() const {
    Json out = Json::array();
    if (paymentLabelId.isEmpty()) return out;
    for (const Json &label : labels)
        if (queue_payment_detail::textAt(label, "id") == paymentLabelId) out.push_back(label);
    return out;
}

int kavelinQueuePaymentRevision(const QString &revisionKey) {
    return compositionScoped<queue_payment_detail::Revisions>().byKey.value(revisionKey, 0);
}

void bumpKavelinQueuePaymentRevision(const QString &revisionKey) {
    ++compositionScoped<queue_payment_detail::Revisions>().byKey[revisionKey];
}

Task<std::optional<QString>> selectWorkspaceQueuePayment(KavelinQueuePaymentScope scope, KavelinQueuePaymentRpc rpc,
                                                         std::function<bool()> isCurrent) {
    const QString conversationId = scope.conversationId.trimmed();
    if (conversationId.isEmpty() || !rpc) co_return std::nullopt;
    const auto live = [&scope, &isCurrent]() { return (!isCurrent || isCurrent()) && (!scope.isCurrent || scope.isCurrent()); };
    const int before = kavelinQueuePaymentRevision(scope.revisionKey);
    try {
        Task<Json> call = rpc(QStringLiteral("kavelin_queue_payment_selected_v1"), Json{{"p_conversation_id", conversationId}});
        const Json answer = co_await std::move(call);
        if (!live()) co_return std::nullopt;
        const KavelinQueuePaymentSelectionResult result = KavelinQueuePaymentSelectionResult::fromMap(answer);
        if (scope.projector) scope.projector(result);
        bumpKavelinQueuePaymentRevision(scope.revisionKey);
        debuglog::writeLine(QStringLiteral("[QueuePayment] confirmed conversation=") + conversationId);
        co_return std::nullopt;
    } catch (const std::exception &e) {
        debuglog::writeLine(QStringLiteral("[QueuePayment] not confirmed: ") + QString::fromUtf8(e.what()).left(200));
    } catch (...) {
    }
    if (!live() || kavelinQueuePaymentRevision(scope.revisionKey) != before) co_return std::nullopt;
    co_return kQueuePaymentNotConfirmed;
}

} // namespace kavelin::queue_forms
