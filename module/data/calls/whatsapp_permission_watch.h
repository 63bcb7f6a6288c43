#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "calls/whatsapp_calling_records.h"
#include "runtime/clock/clock.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::message {

// One permission request the signed-in agent watches.
struct WhatsAppPermissionWatchItem {
    QString requestId;
    QString workspaceId;
    QString conversationId;
    QString name; // one line, at most 80 characters; "Ce contact" when empty

    // Throws WhatsAppCallingError("INVALID_PERMISSION_WATCH").
    static WhatsAppPermissionWatchItem fromMap(json::View map);
};

// The requests the agent watches (the RPC `kavelin_whatsapp_call_permission_watch_v1`) and the
// permission of one of them.
class WhatsAppPermissionWatchRepository final {
public:
    static constexpr qint64 kTimeoutMicros = 10'000'000;
    static constexpr int kMaxItems = 50;

    explicit WhatsAppPermissionWatchRepository(supabase::SupabaseClient *client, Clock *clock = nullptr);

    // The signed-in user of the client now, or none.
    std::optional<QString> userId() const;
    Task<QList<WhatsAppPermissionWatchItem>> requests() const;
    Task<WhatsAppCallPermission> permission(WhatsAppPermissionWatchItem item) const;
    // The present moment as the server counts it, from the Date header of the last permission
    // read through this repository (or a copy of it); none before any.
    std::optional<Instant> serverNow() const;

private:
    QPointer<supabase::SupabaseClient> _client;
    Clock *_clock;
    std::shared_ptr<std::optional<qint64>> _serverOffsetMicros = std::make_shared<std::optional<qint64>>();
};

// Checks a rotating batch of five watched requests and hands back those whose customer has just
// allowed calls (observed within 60 s of `now`, not told yet). One check at a time.
class WhatsAppPermissionFeedback final {
public:
    static constexpr int kBatch = 5;
    static constexpr qint64 kWindowMicros = 60'000'000;

    // `now` the present moment as the server counts it; `stillWanted` asked after every wait.
    Task<QList<WhatsAppPermissionWatchItem>> check(WhatsAppPermissionWatchRepository watch, Instant now,
                                                   std::function<bool()> stillWanted);

    QSet<QString> &seenRequestIds() { return _state->seen; }
    bool busy() const { return _state->busy; }

    struct State {
        QSet<QString> seen;
        std::optional<QString> userId;
        int cursor = 0;
        bool busy = false;
    };

private:
    std::shared_ptr<State> _state = std::make_shared<State>();
};

} // namespace kavelin::message
