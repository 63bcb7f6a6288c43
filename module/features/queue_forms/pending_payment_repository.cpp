/*
 * Builds the parameters of one page request, sends it through a bounded read and turns the answer
 * into a PendingPaymentPage. The constructors differ only in the reader they store in `_read`: one
 * goes to a Supabase client, the other to a supplied function. load() uses either in the same way,
 * then has pageOf() check the workspace before the records are built.
 */
#include "queue_forms/pending_payment_repository.h"

#include "app_services/safe_supabase_failure.h"
#include "app_services/supabase_ready.h"

namespace kavelin::queue_forms {

namespace pending_payment_repository_detail {

Task<services::BoundedAnswer> readOn(supabase::SupabaseClient *client, Clock *clock, services::BoundedRead read) {
    // A given client wins over the shared one, which is looked up at each read and not when the
    // repository is built.
    supabase::SupabaseClient *backend = client ? client : services::SupabaseReady::clientOrNull();
    if (!backend) throw services::ServerUnavailableError();
    co_return co_await services::readBounded(backend, clock ? *clock : Clock::shared(), std::move(read));
}

Task<services::BoundedAnswer> readThrough(PendingPaymentRepository::Rpc rpc, services::BoundedRead read) {
    // The parameters are copied here because `read` is still needed whole for the bounding step
    // below. `rpc` is taken by value, so the coroutine keeps its own copy.
    Json answer = co_await rpc(read.params);
    co_return co_await services::readBounded(std::move(answer), std::move(read));
}

// The page's records, made on a worker thread from the answer's first rows.
PendingPaymentPage pageOf(const json::BoundedDocument &answer, const QString &workspaceId) {
    const json::View root = answer.document.root();
    if (!root.isObject()) throw PendingPaymentScopeError();
    // With a workspace id, the answer must echo exactly that id as a string; an absent or
    // different echo throws before any record is made. Without one, the echo is not examined.
    if (!workspaceId.isEmpty()) {
        const json::View echoed = root["workspace_id"];
        if (!echoed.isString() || echoed.string() != workspaceId) throw PendingPaymentScopeError();
    }
    return PendingPaymentPage::fromMap(root.toJson());
}

} // namespace pending_payment_repository_detail

PendingPaymentRepository::PendingPaymentRepository(QString workspaceId, supabase::SupabaseClient *client, Clock *clock)
    : _workspaceId(workspaceId.trimmed()),
      _read([client, clock](services::BoundedRead read) { return pending_payment_repository_detail::readOn(client, clock, std::move(read)); }) {}

PendingPaymentRepository::PendingPaymentRepository(QString workspaceId, Rpc rpc)
    : _workspaceId(workspaceId.trimmed()),
      _read([rpc = std::move(rpc)](services::BoundedRead read) { return pending_payment_repository_detail::readThrough(rpc, std::move(read)); }) {}

Task<PendingPaymentPage> PendingPaymentRepository::load(QString country, int hours, int offset, QString sort) const {
    const QString code = country.trimmed();
    Json params = Json::object();
    params["p_workspace_id"] = _workspaceId.isEmpty() ? Json() : Json(_workspaceId);
    params["p_hours"] = hours;
    params["p_country"] = code.isEmpty() ? Json() : Json(code);
    params["p_offset"] = offset;
    // The same constant caps the rows asked for and, in `bounds` below, the rows read, so the two
    // stay equal.
    params["p_limit"] = kPageSize;
    params["p_sort"] = sort;
    // A local copy for the check after the wait, so that the lambda does not reach back into the
    // repository.
    const QString workspaceId = _workspaceId;
    services::BoundedRead read;
    read.tag = QStringLiteral("[PendingPayments]");
    read.schema = QStringLiteral("chat");
    read.function = QStringLiteral("kavelin_queue_form_v1");
    read.params = std::move(params);
    read.timeoutMicros = kCallTimeoutMicros;
    read.bounds = {json::ListBound{{"rows"}, std::size_t(kPageSize)}};
    Task<services::BoundedAnswer> reading = _read(std::move(read));
    const services::BoundedAnswer answer = co_await std::move(reading);
    co_return co_await services::recordsOffThread<PendingPaymentPage>(
        answer, [workspaceId](const json::BoundedDocument &document) { return pending_payment_repository_detail::pageOf(document, workspaceId); });
}

} // namespace kavelin::queue_forms
