#include "queue_forms/pending_payment_repository.h"

#include "queue_delay/relances_repository.h"

namespace kavelin::queue_forms {

PendingPaymentRepository::PendingPaymentRepository(QString workspaceId, supabase::SupabaseClient *client, Clock *clock)
    : _workspaceId(workspaceId.trimmed()) {
    const relance::RelanceRpcInvoker invoke = relance::boundedRelanceRpcInvoker(client, clock, kCallTimeoutMicros);
    _rpc = [invoke](Json params) { return invoke(QStringLiteral("chat"), QStringLiteral("kavelin_queue_form_v1"), std::move(params)); };
}

PendingPaymentRepository::PendingPaymentRepository(QString workspaceId, Rpc rpc)
    : _workspaceId(workspaceId.trimmed()), _rpc(std::move(rpc)) {}

Task<PendingPaymentPage> PendingPaymentRepository::load(QString country, int hours, int offset, QString sort) const {
    const QString code = country.trimmed();
    Json params = Json::object();
    params["p_workspace_id"] = _workspaceId.isEmpty() ? Json() : Json(_workspaceId);
    params["p_hours"] = hours;
    params["p_country"] = code.isEmpty() ? Json() : Json(code);
    params["p_offset"] = offset;
    params["p_limit"] = kPageSize;
    params["p_sort"] = sort;
    const QString workspaceId = _workspaceId;
    Task<Json> calling = _rpc(std::move(params));
    const Json answer = co_await std::move(calling);
    if (!answer.is_object()) throw PendingPaymentScopeError();
    if (!workspaceId.isEmpty()) {
        const Json &echoed = json::member(answer, "workspace_id");
        if (!echoed.is_string() || json::string(echoed) != workspaceId) throw PendingPaymentScopeError();
    }
    co_return PendingPaymentPage::fromMap(answer);
}

} // namespace kavelin::queue_forms
