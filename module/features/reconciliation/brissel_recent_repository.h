#pragma once

#include "reconciliation/invoice_check_backend.h"
#include "reconciliation/qvtr_reconciliation_issue.h"

#include <optional>

namespace kavelin::reconciliation {

// The Brissel check: the workspace's feed of recent invoice-phone issues read page by page, the
// current state of one conversation, and the report that a warning was shown. It keeps no state;
// failures reach the caller, which tells access refusals apart with `brisselAccessFailure`.
class BrisselRecentRepository final {
public:
    // No bound is given for a page: far more than a page holds, and few enough that a flooding
    // answer is refused before its issues are read.
    static constexpr int kPageMaxIssues = 1000;

    explicit BrisselRecentRepository(InvoiceCheckBackend backend = {}) : _backend(backend) {}

    // "kavelin_brissel_recent_v1": the page after `afterId` (none: the first).
    Task<BrisselRecentPage> page(QString workspaceId, std::optional<QString> afterId) const;
    // "kavelin_brissel_current_v1": the conversation's open issue, none when it has none.
    Task<std::optional<QvtrReconciliationIssue>> current(QString conversationId, QString workspaceId) const;
    // "kavelin_brissel_presented_v1": the refreshed record once the server recorded the display;
    // none when it did not, or when the issue carries no accountability (then nothing is called).
    Task<std::optional<BrisselAccountability>> presented(QvtrReconciliationIssue issue, QString workspaceId) const;

private:
    InvoiceCheckBackend _backend;
};

} // namespace kavelin::reconciliation
