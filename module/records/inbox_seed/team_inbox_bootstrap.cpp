/*
 * Reads cached JSON into conversation rows, and separately decides from the row count and coverage
 * whether an opening list still needs the server. Unreadable elements are skipped, so the result
 * can be shorter than the input.
 */
#include "inbox_seed/team_inbox_bootstrap.h"

#include "inbox_cache_records/team_inbox_cached_row.h"
#include "runtime/json/json_lenient.h"

namespace kavelin::message {

QList<InboxConversationLocal> decodeInboxConversationLocalList(json::View value, const QString &source) {
    QList<InboxConversationLocal> rows;
    if (!value.isArray()) return rows;
    rows.reserve(qsizetype(value.size()));
    for (const json::View element : value.items()) {
        if (!element.isObject()) continue;
        const json::View own = element.member("source");
        const QString rowSource = own.isString() ? json::lenient::text(own) : source;
        auto row = readCachedInboxConversationLocal(element, rowSource);
        if (!row) continue;
        // Must come before the append below, which moves the row and its identity away.
        InboxDeliveryReceiptProjection::setInboxDeliveryReceipt(row->identity(),
                                                                InboxDeliveryReceipt::fromProjection(element));
        rows.append(std::move(*row));
    }
    return rows;
}

TeamInboxBootstrapDecision TeamInboxBootstrapController::decide(int visibleRows, bool coverageComplete) {
    // Complete coverage wins over the row count, so a fully covered list with no rows is not
    // fetched again.
    if (coverageComplete) return {false, false, QStringLiteral("complete")};
    const bool seeded = visibleRows > 0;
    return {true, seeded, seeded ? QStringLiteral("partial_seed") : QStringLiteral("cache_miss")};
}

} // namespace kavelin::message
