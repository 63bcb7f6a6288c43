/*
 * Reads the issue feed, one conversation's issue and the display report through three server
 * functions, and turns their JSON answers into records. Each method checks the shape of the answer
 * before it builds anything from it. The two reads throw a format error on a wrong shape, while
 * the report treats a wrong shape as a refusal. Errors of the backend call itself pass through to
 * whoever awaits the task.
 */
#include "reconciliation/brissel_recent_repository.h"

namespace kavelin::reconciliation {

// The backend is copied into the coroutine frame, so nothing after the wait reads this object, and
// the arguments are taken by value for the same reason.
Task<BrisselRecentPage> BrisselRecentRepository::page(QString workspaceId, std::optional<QString> afterId) const {
    const InvoiceCheckBackend backend = _backend;
    // The first page is asked for with an explicit null, which a given `afterId` then replaces.
    Json params{{"p_workspace_id", workspaceId.toStdString()}, {"p_after_id", nullptr}};
    if (afterId) params["p_after_id"] = afterId->toStdString();
    std::vector<json::ListBound> bounds{json::ListBound{{"issues"}, std::size_t(kPageMaxIssues)}};
    const services::BoundedAnswer read = co_await backend.callBounded(QStringLiteral("kavelin_brissel_recent_v1"), params, std::move(bounds));
    constexpr const char *code = "BRISSEL_PAGE_INVALID";
    // A page is followed by its cursor: a page cut short would lose the issues past the cut for
    // good, so a longer one is refused, unread.
    if (read->bounds.front().cut()) throw InvoiceCheckFormatError(code);
    // The page's records are made from the document in place (a page is at most its bound long).
    const json::View answer = read->document.root();
    if (!answer.isObject()) throw InvoiceCheckFormatError(code);
    const json::View issues = answer["issues"];
    if (!issues.isArray()) throw InvoiceCheckFormatError(code);
    BrisselRecentPage page;
    page.issues.reserve(qsizetype(issues.size()));
    for (const json::View issue : issues.items()) page.issues.append(QvtrReconciliationIssue::fromBrissel(issue, backend.timeSource()));
    // A null cursor leaves `nextCursor` unset. Another type, such as a number, is refused rather
    // than taken for the end of the feed.
    const json::View cursor = answer["next_cursor"];
    if (cursor.isString()) page.nextCursor = cursor.string();
    else if (!cursor.isNull()) throw InvoiceCheckFormatError(code);
    co_return page;
}

Task<std::optional<QvtrReconciliationIssue>> BrisselRecentRepository::current(QString conversationId,
                                                                               QString workspaceId) const {
    const InvoiceCheckBackend backend = _backend;
    const Json params{{"p_conversation_id", conversationId.toStdString()}, {"p_workspace_id", workspaceId.toStdString()}};
    const supabase::Answer reply = co_await backend.call(QStringLiteral("kavelin_brissel_current_v1"), params);
    const json::View answer = reply.value;
    constexpr const char *code = "BRISSEL_CURRENT_INVALID";
    // A missing "issue" key is a malformed answer, whereas a null one means there is no open
    // issue. Merging the two would make a broken answer look like a solved case.
    if (!answer.isObject() || !answer.contains("issue")) throw InvoiceCheckFormatError(code);
    const json::View echoed = json::member(answer, "conversation_id");
    // The answer must name the conversation that was asked about, even when it carries no issue.
    if (!echoed.isString() || json::string(echoed) != conversationId) throw InvoiceCheckFormatError(code);
    const json::View issue = json::member(answer, "issue");
    if (issue.isNull()) co_return std::nullopt;
    if (!issue.isObject()) throw InvoiceCheckFormatError(code);
    QvtrReconciliationIssue read = QvtrReconciliationIssue::fromBrissel(issue, backend.timeSource());
    // The record's own conversation is compared too: the echoed id vouches for the envelope, not
    // for the issue inside it.
    if (read.conversationId != conversationId) throw InvoiceCheckFormatError(code);
    co_return read;
}

Task<std::optional<BrisselAccountability>> BrisselRecentRepository::presented(QvtrReconciliationIssue issue,
                                                                              QString workspaceId) const {
    if (!issue.accountability) co_return std::nullopt;
    const InvoiceCheckBackend backend = _backend;
    const Json params{{"p_conversation_id", issue.conversationId.toStdString()},
                      {"p_observation", issue.accountability->observation().toStdString()},
                      {"p_workspace_id", workspaceId.toStdString()}};
    const supabase::Answer reply = co_await backend.call(QStringLiteral("kavelin_brissel_presented_v1"), params);
    const json::View answer = reply.value;
    if (!answer.isObject()) co_return std::nullopt;
    const json::View accepted = json::member(answer, "accepted");
    // Anything but a boolean true counts as not recorded, and the "accountability" member is then
    // left undecoded.
    if (!accepted.isBool() || !accepted.boolean()) co_return std::nullopt;
    co_return BrisselAccountability::decode(json::member(answer, "accountability"), backend.timeSource());
}

} // namespace kavelin::reconciliation
