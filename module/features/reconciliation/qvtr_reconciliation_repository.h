#pragma once

#include "reconciliation/invoice_check_backend.h"
#include "reconciliation/qvtr_reconciliation_issue.h"

#include <QStringList>

namespace kavelin::reconciliation {

// The QVTR check: the state of a list of conversations, asked in serial chunks of 100 ids.
// Answers that come back after the signed-in user changed are never returned.
class QvtrReconciliationRepository final {
public:
    static constexpr int kChunk = 100;

    explicit QvtrReconciliationRepository(InvoiceCheckBackend backend = {}) : _backend(backend) {}

    // One issue per contact key (the first row wins), only for the ids asked and the states
    // "unmatched", "phone_mismatch", "invoice_phone_missing" and "invoice_ambiguous"; empty
    // without a signed-in user or when the user changed meanwhile. Throws "QVTR_STATUS_INVALID".
    Task<QList<QvtrReconciliationIssue>> check(QStringList conversationIds, QString workspaceId) const;
    // Whether the check still lists the conversation, whatever its state.
    Task<bool> canOpen(QString conversationId, QString workspaceId) const;

private:
    InvoiceCheckBackend _backend;
};

} // namespace kavelin::reconciliation
