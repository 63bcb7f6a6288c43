/*
 * Asks the server which of the given conversations have an invoice-phone problem, and filters its
 * rows into issues. Both methods remember the signed-in user before the call and compare again
 * after it, so an answer meant for another session is dropped. The full check fails on a malformed
 * answer, while the single-conversation one just says no. Issues made here carry no accountability
 * record.
 */
#include "reconciliation/qvtr_reconciliation_repository.h"

#include <QSet>

namespace kavelin::reconciliation {

namespace qvtr_reading {

// The caller must keep from + count within the list, as no bound is checked here.
Json idsOf(const QStringList &ids, qsizetype from, qsizetype count) {
    Json list = Json::array();
    for (qsizetype i = from; i < from + count; ++i) list.push_back(ids[i].toStdString());
    return list;
}

// The states "invoice_missing" and "contact_unregistered" are left out, so the check drops rows
// that carry them.
bool acceptedState(const QString &state) {
    return state == QLatin1String(kUnmatched) || state == QLatin1String(kPhoneMismatch) ||
           state == QLatin1String(kInvoicePhoneMissing) || state == QLatin1String(kInvoiceAmbiguous);
}

QString textOrEmpty(json::View row, const char *key) {
    const json::View value = row[key];
    if (value.isNull()) return {};
    if (!value.isString()) throw InvoiceCheckFormatError("QVTR_STATUS_INVALID");
    return json::string(value);
}

} // namespace qvtr_reading

Task<QList<QvtrReconciliationIssue>> QvtrReconciliationRepository::check(QStringList conversationIds,
                                                                         QString workspaceId) const {
    using namespace qvtr_reading;
    // This copy and the by-value parameters live in the coroutine's frame, so nothing after a
    // co_await reads the repository object.
    const InvoiceCheckBackend backend = _backend;
    const std::optional<QString> user = backend.userId();
    if (!user) co_return {};
    // Holds the ids of all chunks, so a row is accepted even if its id was asked in a different
    // chunk.
    const QSet<QString> asked(conversationIds.cbegin(), conversationIds.cend());
    QList<QvtrReconciliationIssue> result;
    QSet<QString> contacts;
    // Each chunk is awaited before the next is sent: 250 ids make calls of 100, 100 and 50. An
    // empty list makes no call.
    for (qsizetype from = 0; from < conversationIds.size(); from += kChunk) {
        const qsizetype count = std::min<qsizetype>(kChunk, conversationIds.size() - from);
        const Json params{{"p_conversation_ids", idsOf(conversationIds, from, count)},
                          {"p_workspace_id", workspaceId.toStdString()}};
        const supabase::Answer reply = co_await backend.call(QStringLiteral("kavelin_qvtr_reconciliation_v2"), params);
        const json::View answer = reply.value;
        // Tested before the answer's shape, so a malformed reply after a user change gives an
        // empty list instead of an error. Issues gathered from earlier chunks are dropped too.
        if (backend.userId() != user) co_return {};
        if (!answer.isArray()) throw InvoiceCheckFormatError("QVTR_STATUS_INVALID");
        for (const json::View row : answer.items()) {
            if (!row.isObject()) continue;
            // Every text column is checked, kept or not.
            QvtrReconciliationIssue issue;
            // These reads come before the skips below, so a wrong kind of value fails the whole
            // check even in a row that would be skipped.
            issue.conversationPhone = textOrEmpty(row, "conversation_phone");
            issue.billRef = textOrEmpty(row, "bill_ref");
            issue.invoicePhone = textOrEmpty(row, "invoice_phone");
            issue.invoiceCall = textOrEmpty(row, "invoice_call");
            textOrEmpty(row, "evidence_source");
            const json::View state = json::member(row, "state");
            const json::View conversation = json::member(row, "conversation_id");
            const json::View contact = json::member(row, "contact_key");
            if (!state.isString() || !conversation.isString() || !contact.isString()) continue;
            issue.state = json::string(state);
            issue.conversationId = json::string(conversation);
            issue.contactKey = json::string(contact);
            // The contact set spans all chunks. A key is recorded only once its row passes, so a
            // rejected row doesn't block a later one for the same contact.
            if (!acceptedState(issue.state) || !asked.contains(issue.conversationId) || contacts.contains(issue.contactKey))
                continue;
            // Must come before the move below, which gives the issue's texts away.
            contacts.insert(issue.contactKey);
            result.append(std::move(issue));
        }
    }
    co_return result;
}

// Asks for one id and looks for a row with exactly that id, without filtering by state, so it can
// be true for a conversation that check leaves out.
Task<bool> QvtrReconciliationRepository::canOpen(QString conversationId, QString workspaceId) const {
    const InvoiceCheckBackend backend = _backend;
    const std::optional<QString> user = backend.userId();
    if (!user) co_return false;
    const Json params{{"p_conversation_ids", Json::array({conversationId.toStdString()})},
                      {"p_workspace_id", workspaceId.toStdString()}};
    const supabase::Answer reply = co_await backend.call(QStringLiteral("kavelin_qvtr_reconciliation_v2"), params);
    const json::View answer = reply.value;
    if (backend.userId() != user) co_return false;
    if (!answer.isArray()) co_return false;
    for (const json::View row : answer.items())
        if (row.isObject() && json::member(row, "conversation_id").isString() &&
            json::string(json::member(row, "conversation_id")) == conversationId)
            co_return true;
    co_return false;
}

} // namespace kavelin::reconciliation
