/*
 * Turns the JSON answer of a message RPC into a page of messages, oldest first, with the cursor
 * for the next older page. fromRpc reads the live answer leniently, fromArchiveRpc checks the
 * archive answer strictly and sorts its rows, and both end in pageOfRows. That step expects rows
 * newest first: it reverses the messages and takes a missing cursor value from the last row.
 */
#include "workspace_inbox/kavelin_workspace_message_page.h"

#include "workspace_inbox/kavelin_workspace_inbox_errors.h"
#include "workspace_inbox/kavelin_workspace_model_parsers.h"

#include <algorithm>
#include <vector>

namespace kavelin::workspace_inbox {

namespace {

// A page of rows read in place, newest first, with the answer's cursor values.
KavelinWorkspaceMessagePage pageOfRows(const std::vector<const Json *> &rows, const Json &nextBeforeCreatedAt,
                                       const Json &nextBeforeId, bool hasMore, const QString &workspaceId,
                                       const KavelinConfidentialClientProjection &projection) {
    KavelinWorkspaceMessagePage page;
    page.messages.reserve(qsizetype(rows.size()));
    for (const Json *row : rows) {
        if (!row->is_object()) continue;
        KavelinWorkspaceMessage message = KavelinWorkspaceMessage::fromMap(*row, workspaceId, projection);
        // Masked messages are dropped, so a page can hold fewer messages than the answer had rows,
        // even none, and still have more behind it.
        if (!message.isMasked()) page.messages.append(std::move(message));
    }
    std::reverse(page.messages.begin(), page.messages.end()); // the answer is newest first
    static const Json noRow = Json::object();
    // The last row is the oldest one. The raw row is used, not the last message kept, so the
    // cursor also moves past rows that were masked.
    const Json &fallback = !rows.empty() && rows.back()->is_object() ? *rows.back() : noRow;
    page.nextBeforeCreatedAt = kavelinDate(nextBeforeCreatedAt);
    if (!page.nextBeforeCreatedAt) page.nextBeforeCreatedAt = kavelinDate(json::member(fallback, "created_at"));
    page.nextBeforeId = kavelinNullableText(nextBeforeId);
    if (!page.nextBeforeId) page.nextBeforeId = kavelinNullableText(json::member(fallback, "id"));
    // Without both halves of the cursor no next page could be asked for, so hasMore is then false
    // whatever the answer said.
    page.hasMore = hasMore && page.nextBeforeCreatedAt && page.nextBeforeId;
    return page;
}

} // namespace

KavelinWorkspaceMessagePage KavelinWorkspaceMessagePage::fromRpc(const Json &payload, const QString &workspaceId,
                                                                 const KavelinConfidentialClientProjection &projection,
                                                                 std::optional<int> pageSize) {
    static const Json noRows = Json::array();
    const Json &rowsValue = json::member(payload, "rows");
    const Json &rows = payload.is_array() ? payload : (rowsValue.is_array() ? rowsValue : noRows);
    const Json &payloadMap = kavelinAsMap(payload);
    std::vector<const Json *> views;
    views.reserve(rows.size());
    for (const Json &row : rows) views.push_back(&row);
    // An explicit has_more wins. Without it a full page counts as a sign of more: 50 rows at a
    // pageSize of 50 give true, 49 give false, and no pageSize gives false.
    const bool hasMore = payloadMap.contains("has_more") ? kavelinFlag(json::member(payloadMap, "has_more"))
                                                         : pageSize && qint64(rows.size()) >= *pageSize;
    return pageOfRows(views, json::member(payloadMap, "next_before_created_at"), json::member(payloadMap, "next_before_id"),
                      hasMore, workspaceId, projection);
}

KavelinWorkspaceMessagePage KavelinWorkspaceMessagePage::fromArchiveRpc(
    const Json &payload, const QString &workspaceId, const KavelinConfidentialClientProjection &projection) {
    const Json &messages = json::member(payload, "messages");
    const Json &exhausted = json::member(payload, "exhausted");
    if (!payload.is_object() || !messages.is_array() || !exhausted.is_boolean()
        || !std::all_of(messages.begin(), messages.end(), [](const Json &m) { return m.is_object(); }))
        throw KavelinFormatError(QStringLiteral("KAVELIN_WORKSPACE_ARCHIVE_PAGE_INVALID"));

    struct Keyed {
        Instant at;
        QString id;
        const Json *row;
    };
    // A row without a readable date sorts as local midnight of 1 January 1970, behind all later
    // ones.
    static const Instant localEpoch = Instant::fromDateTime(QDateTime(QDate(1970, 1, 1), QTime(0, 0)));
    std::vector<Keyed> keyed;
    keyed.reserve(messages.size());
    for (const Json &row : messages)
        keyed.push_back({kavelinDate(json::member(row, "created_at")).value_or(localEpoch),
                         kavelinText(json::member(row, "id")), &row});
    // Newest first, as pageOfRows needs; rows of the same time go by id, the greater first.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) {
        if (a.at != b.at) return a.at > b.at;
        return a.id > b.id;
    });
    std::vector<const Json *> sorted;
    sorted.reserve(keyed.size());
    for (const Keyed &entry : keyed) sorted.push_back(entry.row);
    const bool isExhausted = exhausted.get<bool>();
    KavelinWorkspaceMessagePage page = pageOfRows(sorted, json::member(payload, "next_before"),
                                                  json::member(payload, "next_before_message_id"), !isExhausted,
                                                  workspaceId, projection);
    // An archive that is not exhausted must yield a full cursor; otherwise the history would seem
    // to end here.
    if (!isExhausted && !page.hasMore)
        throw KavelinFormatError(QStringLiteral("KAVELIN_WORKSPACE_ARCHIVE_CURSOR_INVALID"));
    return page;
}

} // namespace kavelin::workspace_inbox
