#pragma once

#include "runtime/async/in_flight_map.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock_guard.h"
#include "runtime/json/json.h"
#include "runtime/json/json_document.h"
#include "app_services/result.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::message {

// The support inbox's counters for one filter; a counter the answer did not give is absent.
struct SupportInboxCountsResult {
    std::optional<int> totalCount;
    std::optional<int> liveChatCount;
    std::optional<int> whatsappCount;
    std::optional<int> messengerCount;
    std::optional<int> memberCount;
    std::optional<int> assignedToMeCount;
    std::optional<int> unassignedCount;

    bool hasAnyCounter() const;
    bool operator==(const SupportInboxCountsResult &) const = default;
};

// Any answer of the counts functions (a counter row, a plain map under its several spellings,
// bucket rows, a map of the canonical keys "total_count", "live_chat_count", …) as its counters:
// an integer as is, a real number truncated, a text read as an integer; anything else absent, and
// an answer of no known shape gives none.
SupportInboxCountsResult supportInboxCountsOf(json::View answer);

// "webvisitor", "whatsapp", "messenger", "members", or "all" for a blank, "all", "total" or "*"
// scope; the aliases folded; any other channel as it is (lower-cased).
QString supportInboxCountsScope(const QString &channel);

// The counters of the support inbox (schema "chat"), read with the function of the visibility
// mode: 2 s per call in the active mode, 8 s in history. Scope "all" reads once, and when that
// gives no counter (or fails in the active mode) reads the four channels at once under one
// bound, summing what they give. Identical reads in flight share one backend call. An
// assignment the backend does not filter gives the empty result without a call.
class SupportInboxCountsService final {
public:
    explicit SupportInboxCountsService(supabase::SupabaseClient *client = nullptr, Clock *clock = nullptr);

    struct Query {
        QString assignment = QStringLiteral("all");
        QString channel = QStringLiteral("all");
        Instant from;
        Instant to;
        std::optional<QStringList> labelIds;
        QString statusFilter = QStringLiteral("open");
        bool unreadOnly = false;
        QString visibilityMode = QStringLiteral("active");
    };
    Task<services::Result<SupportInboxCountsResult>> fetch(Query query);

    // The key identical reads share: mode, scope, range, assignment, status, labels, unread.
    static QString requestKey(const QString &mode, const QString &scope, const Query &query);

private:
    Task<services::Result<SupportInboxCountsResult>> readScope(QString mode, QString scope, Query query);

    supabase::SupabaseClient *_client = nullptr;
    ClockGuard _clock; // the owner may end before a read under way
    InFlightMap<QString, services::Result<SupportInboxCountsResult>> _flights;
};

} // namespace kavelin::message
