#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include "app_services/bounded_read.h"
#include "queue_forms/pending_payment.h"
#include "runtime/clock/clock.h"

#include <QString>
#include <functional>
#include <stdexcept>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::queue_forms {

// The answer belongs to no workspace or to another one.
class PendingPaymentScopeError final : public std::runtime_error {
public:
    PendingPaymentScopeError() : std::runtime_error("PENDING_PAYMENT_SCOPE_INVALID") {}
};

// The workspace's pending registration forms, one page of at most 100 at a time, through
// "kavelin_queue_form_v1" of schema "chat". No workspace id: integrated mode (the chat page).
// Read on the business reading road: rows past the page are left unread.
class PendingPaymentRepository final {
public:
    static constexpr int kPageSize = 100;
    static constexpr qint64 kCallTimeoutMicros = 15'000'000;
    using Rpc = std::function<Task<Json>(Json params)>;

    // Each call bounded (15 s on `clock`, none: the shared clock) and aborted when it runs out.
    PendingPaymentRepository(QString workspaceId, supabase::SupabaseClient *client, Clock *clock = nullptr);
    // Over another caller of the function (tests).
    PendingPaymentRepository(QString workspaceId, Rpc rpc);

    const QString &workspaceId() const { return _workspaceId; }
    // The page at `offset` of the country's forms (empty: every country), in the backend's order.
    // Throws PendingPaymentScopeError, PendingPaymentFormatError, or the call's own failure.
    Task<PendingPaymentPage> load(QString country, int hours, int offset, QString sort = QStringLiteral("date_asc")) const;

private:
    QString _workspaceId;
    std::function<Task<services::BoundedAnswer>(services::BoundedRead read)> _read;
};

} // namespace kavelin::queue_forms
