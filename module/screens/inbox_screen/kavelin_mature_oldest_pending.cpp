/*
 * Searches the inbox page by page, oldest first, for the next conversation that waits for this
 * agent. The status, text, unread and order parts of the caller's query are overridden, then the
 * row test runs over the pages until a row passes. The last row's time and id form the cursor for
 * the next page. Whether the caller still wants the answer is asked before and after each read,
 * because that can change while the coroutine is suspended.
 */
#include "inbox_screen/kavelin_mature_oldest_pending.h"

#include "inbox_screen/kavelin_mature_inbox_data.h"
#include "workspace_inbox/kavelin_workspace_inbox_errors.h"

namespace kavelin::mature_workspace {

namespace oldest_pending {

constexpr int kPageSize = 100;

bool blank(const std::optional<QString> &value) { return !value || value->trimmed().isEmpty(); }

bool finishedStatus(const QString &status) {
    static const QStringList finished{QStringLiteral("closed"), QStringLiteral("done"), QStringLiteral("resolved"),
                                      QStringLiteral("archive"), QStringLiteral("archived")};
    return finished.contains(status.trimmed().toLower());
}

} // namespace oldest_pending

bool isKavelinMaturePendingForAgent(const KavelinWorkspaceInboxItem &item, const QString &currentConversationId,
                                    bool includeUnassigned) {
    const KavelinWorkspaceConversationFields &c = item.conversation.fields();
    // Ids are compared without regard to case, so the open conversation is left out however its id
    // is capitalised.
    if (c.id.compare(currentConversationId, Qt::CaseInsensitive) == 0) return false;
    if (!c.lastMessageFromCustomer) return false;
    if (c.isArchived || c.isBlacklisted || c.isBlocked) return false;
    if (oldest_pending::finishedStatus(c.status)) return false;
    if (!c.confidentialProjection.workspaceMatches) return false;
    if (c.isAssignedToMe) return true;
    // Unassigned means that member, agent and profile are all blank; one filled field makes it
    // somebody's.
    return includeUnassigned && oldest_pending::blank(c.assignedToMemberId) && oldest_pending::blank(c.assignedAgentId) &&
           oldest_pending::blank(c.assignedProfileId);
}

Task<std::optional<KavelinWorkspaceInboxItem>> findKavelinMatureOldestPending(KavelinMatureOldestPendingSearch search) {
    const auto current = [&search]() { return !search.isCurrent || search.isCurrent(); };
    KavelinWorkspaceInboxQuery query = search.query;
    query.status = QStringLiteral("open");
    query.search.clear();
    query.unreadOnly = false;
    query.sortOldestFirst = true;
    if (!query.from) query.from = Instant::fromMicros(0);
    if (!query.to) query.to = search.now;
    std::optional<Instant> cursorAt;
    std::optional<QString> cursorId;
    std::optional<KavelinWorkspaceInboxItem> none;
    while (true) {
        if (!current()) co_return none;
        auto reading = search.repository->listWindow(search.workspaceId, query, cursorAt, cursorId,
                                                     oldest_pending::kPageSize, true);
        const QList<KavelinWorkspaceInboxItem> rows = co_await std::move(reading);
        if (!current()) co_return none;
        for (const KavelinWorkspaceInboxItem &row : rows) {
            if (!isKavelinMaturePendingForAgent(row, search.currentConversationId, search.includeUnassigned)) continue;
            std::optional<KavelinWorkspaceInboxItem> found = row;
            co_return found;
        }
        // 40 rows end the search, 100 go on to the next page; an empty page ends it too, so last()
        // below has a row.
        if (rows.size() < oldest_pending::kPageSize) co_return none;
        const KavelinWorkspaceConversationFields &last = rows.last().conversation.fields();
        // The cursor must differ in time or id: rows sharing one time still advance by id, while a
        // last row without a time cannot serve as a cursor.
        const bool moved = last.lastMessageAt && !(cursorAt == last.lastMessageAt && cursorId == last.id);
        if (!moved) throw kavelin::workspace_inbox::KavelinWorkspaceStateError("KAVELIN_OLDEST_PENDING_CURSOR_INVALID");
        cursorAt = last.lastMessageAt;
        cursorId = last.id;
    }
}

} // namespace kavelin::mature_workspace
