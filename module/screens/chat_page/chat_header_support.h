#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "chat_models/inbox_conversation_local.h"
#include "runtime/clock/clock.h"
#include "runtime/json/json.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::message {

class InboxSyncService;

// The chat page header's access to the conversation's local row and to the backend reads its
// actions need. The page's inbox sync engine marks read and unread; it has no window by id yet,
// so the row the page was opened with is kept here and every local patch lands on it (the
// header and the menu read it back at once).
class ChatHeaderSupport final : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        supabase::SupabaseClient *client = nullptr; // none: the application's client
        Clock *clock = nullptr;                     // none: the shared clock
        InboxSyncService *inboxSync = nullptr;      // none: read marks go nowhere
    };
    using Patch = std::function<void(InboxConversationLocalFields &row, Instant now)>;
    static constexpr qint64 kHeaderReadTimeoutMicros = 1'000'000;
    static constexpr qint64 kListReadTimeoutMicros = 15'000'000;

    ChatHeaderSupport(QString pageChannel, std::optional<InboxConversationLocal> row, Dependencies dependencies,
                      QObject *parent = nullptr);

    const QString &pageChannel() const { return _pageChannel; }
    static constexpr bool isTeamSupportHeader = true;
    // The row held for the id; no fetch.
    std::optional<InboxConversationLocal> peekConversationById(const QString &conversationId) const;
    // Applies the patch to the held row of that id (nothing without one) with one time taken now.
    void applySupportPatchByConversationId(const QString &channelHint, const QString &conversationId, const Patch &patch,
                                           const QString &reason);
    // The row leaves the page's memory: the conversation is deleted.
    void removeConversationLocally(const QString &conversationId, const QString &channel, const QString &reason);
    // Re-reads the row into the engine's windows; false while the engine has no window by id.
    Task<bool> refreshConversationById(QString conversationId, QString channel, QString reason);
    Task<void> markRead(QString conversationId, QString channel);
    Task<void> markUnread(QString conversationId, QString channel);
    const QString &lastPatchReason() const { return _lastReason; }

    // The conversation meta: the list view's row, then the header row over it; none when both
    // reads gave nothing. Never fails.
    Task<std::optional<Json>> fetchConversationMeta(QString conversationId);
    // The row fields the meta holds: a key absent from it leaves the field as it is; status and
    // update time change only when usable.
    static void applyMeta(InboxConversationLocalFields &row, const Json &meta);

    // The loose readers of backend values.
    static bool parseBool(const Json &value);
    static std::optional<QString> parseText(const Json &value);
    // The first of the keys the meta holds (null when none).
    static Json metaValue(const Json &meta, std::initializer_list<const char *> keys);
    static bool metaHas(const Json &meta, std::initializer_list<const char *> keys);

signals:
    // The held row changed (or went).
    void rowChanged();

private:
    supabase::SupabaseClient *client() const;

    QString _pageChannel;
    std::optional<InboxConversationLocal> _row;
    Dependencies _deps;
    Clock *_clock;
    QString _lastReason;
};

} // namespace kavelin::message
