#include "inbox_seed/team_inbox_bootstrap.h"

#include "inbox_cache_records/team_inbox_cached_row.h"
#include "runtime/json/json_lenient.h"

namespace kavelin::message {

QList<InboxConversationLocal> decodeInboxConversationLocalList(const Json &value, const QString &source) {
    QList<InboxConversationLocal> rows;
    if (!value.is_array()) return rows;
    rows.reserve(qsizetype(value.size()));
    for (const Json &element : value) {
        if (!element.is_object()) continue;
        const Json &own = json::member(element, "source");
        const QString rowSource = own.is_string() ? json::lenient::text(own) : source;
        auto row = readCachedInboxConversationLocal(element, rowSource);
        if (!row) continue;
        InboxDeliveryReceiptProjection::setInboxDeliveryReceipt(row->identity(),
                                                                InboxDeliveryReceipt::fromProjection(element));
        rows.append(std::move(*row));
    }
    return rows;
}

TeamInboxBootstrapDecision TeamInboxBootstrapController::decide(int visibleRows, bool coverageComplete) {
    if (coverageComplete) return {false, false, QStringLiteral("complete")};
    const bool seeded = visibleRows > 0;
    return {true, seeded, seeded ? QStringLiteral("partial_seed") : QStringLiteral("cache_miss")};
}

} // namespace kavelin::message
