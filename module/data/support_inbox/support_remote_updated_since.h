#pragma once

#include "chat_models/support_inbox_conversation.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#include "app_services/result.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::message {

// Which conversations of a filter changed after `updatedAfter`.
struct SupportInboxUpdatedSinceRequest {
    bool allowLimitFallback = true;
    QString assignment = QStringLiteral("all");
    QString channel = QStringLiteral("all");
    Instant from;
    Instant to;
    std::optional<QStringList> labelIds;
    int limit = 400; // sent within [50, 2000]
    std::optional<QString> status;
    Instant updatedAfter;
    std::optional<QString> visibilityMode;
};

// The changed conversations of a filter (schema "chat", the updated-since function of the
// visibility mode, 10 s), in the answer's order: each with its update time, whether it still
// matches the filter and, when the backend sent it, its row with both identity hydrations. A
// failed read at a limit above 100 is read again at 200, then 100. Never throws.
// `client` none: the bootstrap's client.
Task<services::Result<QList<SupportInboxDeltaRow>>> fetchSupportRemoteUpdatedSince(supabase::SupabaseClient *client,
                                                                                   Clock *clock,
                                                                                   SupportInboxUpdatedSinceRequest request);

} // namespace kavelin::message
