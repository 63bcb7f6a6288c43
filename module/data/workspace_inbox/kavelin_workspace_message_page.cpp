/*
 * Turns live and archive answers into one page form, oldest message first. Both entry points end
 * in `pageOfRows`, which expects rows newest first, reads them backwards, drops masked messages
 * and works out the cursor for the next older page. The live path takes the rows in the order
 * given and tolerates odd ones, while the archive path checks the shape, sorts the rows itself and
 * throws when the answer cannot be used.
 */
#include "workspace_inbox/kavelin_workspace_message_page.h"

#include "workspace_inbox/kavelin_workspace_inbox_errors.h"
#include "workspace_inbox/kavelin_workspace_model_parsers.h"

#include <algorithm>
#include <vector>

namespace kavelin::workspace_inbox {

namespace {

// A page of rows read in place, newest first, with the answer's cursor values.
KavelinWorkspaceMessagePage pageOfRows(const std::vector<json::View> &rows, json::View nextBeforeCreatedAt,
                                       json::View nextBeforeId, bool hasMore, const QString &workspaceId,
                                       const KavelinConfidentialClientProjection &projection) {
    KavelinWorkspaceMessagePage page;
    page.messages.reserve(qsizetype(rows.size()));
    // The messages' own texts share the page's blocks.
    KavelinMessagePageTexts texts;
    // The raw row count decides, before rows that are no objects or are masked drop out.
    texts.sliced = rows.size() >= KavelinMessagePageTexts::kSlicedFrom;
    texts.ownTexts.shared = texts.sliced;
    // The answer is newest first: read from its end, each message is made in its place.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        if (!row->isObject()) continue;
        // Whether a message is masked is known only once it has been read, so it is made in the
        // list and taken off again.
        KavelinWorkspaceMessage &message = page.messages.emplaceBack();
        KavelinWorkspaceMessage::readInto(message, *row, workspaceId, projection, texts);
        if (message.isMasked()) page.messages.removeLast();
    }
    static const Json noRow = Json::object();
    // The last row is the oldest. It serves even when its message was masked, so the cursor moves
    // past hidden messages: 50 rows with 2 masked give 48 messages, but the cursor can still come
    // from row 50.
    const json::View fallback = !rows.empty() && rows.back().isObject() ? rows.back() : json::View(noRow);
    page.nextBeforeCreatedAt = kavelinDate(nextBeforeCreatedAt);
    // Each cursor part falls back to that row separately.
    if (!page.nextBeforeCreatedAt) page.nextBeforeCreatedAt = kavelinDate(json::member(fallback, "created_at"));
    page.nextBeforeId = kavelinNullableText(nextBeforeId);
    if (!page.nextBeforeId) page.nextBeforeId = kavelinNullableText(json::member(fallback, "id"));
    page.hasMore = hasMore && page.nextBeforeCreatedAt && page.nextBeforeId;
    return page;
}

} // namespace

KavelinWorkspaceMessagePage KavelinWorkspaceMessagePage::fromRpc(json::View payload, const QString &workspaceId,
                                                                 const KavelinConfidentialClientProjection &projection,
                                                                 std::optional<int> pageSize) {
    static const Json noRows = Json::array();
    const json::View rowsValue = json::member(payload, "rows");
    const json::View rows = payload.isArray() ? payload : (rowsValue.isArray() ? rowsValue : json::View(noRows));
    const json::View payloadMap = kavelinAsMap(payload);
    std::vector<json::View> views;
    views.reserve(rows.size());
    for (const json::View row : rows.items()) views.push_back(row);
    // An explicit flag wins. Otherwise a full page suggests more: with a page size of 100, 100
    // rows give true and 99 give false. Without a page size the answer is false.
    const bool hasMore = payloadMap.contains("has_more") ? kavelinFlag(json::member(payloadMap, "has_more"))
                                                         : pageSize && qint64(rows.size()) >= *pageSize;
    return pageOfRows(views, json::member(payloadMap, "next_before_created_at"), json::member(payloadMap, "next_before_id"),
                      hasMore, workspaceId, projection);
}

KavelinWorkspaceMessagePage KavelinWorkspaceMessagePage::fromArchiveRpc(
    json::View payload, const QString &workspaceId, const KavelinConfidentialClientProjection &projection) {
    const json::View messages = json::member(payload, "messages");
    const json::View exhausted = json::member(payload, "exhausted");
    // One row that is no object fails the whole archive page, whereas `pageOfRows` would merely
    // skip it.
    if (!payload.isObject() || !messages.isArray() || !exhausted.isBool()
        || !std::all_of(messages.items().begin(), messages.items().end(), [](json::View m) { return m.isObject(); }))
        throw KavelinFormatError(QStringLiteral("KAVELIN_WORKSPACE_ARCHIVE_PAGE_INVALID"));

    struct Keyed {
        Instant at;
        QString id;
        json::View row;
    };
    // Rows without a readable date sort as local midnight of 1 January 1970, so they end up behind
    // those with later dates.
    static const Instant localEpoch = Instant::fromDateTime(QDateTime(QDate(1970, 1, 1), QTime(0, 0)));
    std::vector<Keyed> keyed;
    keyed.reserve(messages.size());
    for (const json::View row : messages.items())
        keyed.push_back({kavelinDate(json::member(row, "created_at")).value_or(localEpoch),
                         kavelinText(json::member(row, "id")), row});
    // Newest first, with the greater id first at equal times. Rows a and b at 10:00 and c at 09:00
    // sort as b, a, c, and the page then lists c, a, b. The stable sort keeps the answer's order
    // when both time and id are equal.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) {
        if (a.at != b.at) return a.at > b.at;
        return a.id > b.id;
    });
    std::vector<json::View> sorted;
    sorted.reserve(keyed.size());
    for (const Keyed &entry : keyed) sorted.push_back(entry.row);
    const bool isExhausted = exhausted.boolean();
    KavelinWorkspaceMessagePage page = pageOfRows(sorted, json::member(payload, "next_before"),
                                                  json::member(payload, "next_before_message_id"), !isExhausted,
                                                  workspaceId, projection);
    // More was promised, yet a cursor part is missing even after the fallback. Returning the page
    // would look like the end of the history, so it fails instead.
    if (!isExhausted && !page.hasMore)
        throw KavelinFormatError(QStringLiteral("KAVELIN_WORKSPACE_ARCHIVE_CURSOR_INVALID"));
    return page;
}

} // namespace kavelin::workspace_inbox
