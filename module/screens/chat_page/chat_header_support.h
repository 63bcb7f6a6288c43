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
// actions need. The row shown is the engine's: the copy its windows hold, else the last row the
// engine read by id for this page, else the row the page was opened with. Every local patch
// lands on the engine's copies and on the page's row, so the header and the menu read it back
// at once even while no window shows the conversation.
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
    // The engine's visible copy of the id, else the row held for it; no fetch.
    std::optional<InboxConversationLocal> peekConversationById(const QString &conversationId) const;
    // Applies the patch to the held row of that id (nothing without one) with one time taken now.
    void applySupportPatchByConversationId(const QString &channelHint, const QString &conversationId, const Patch &patch,
                                           const QString &reason);
    // The row leaves the page's memory: the conversation is deleted.
    void removeConversationLocally(const QString &conversationId, const QString &channel, const QString &reason);
    // The engine's single-conversation refresh of its windows; true when one of them changed (an
    // engine that shows the conversation in no window reads nothing and answers false).
    Task<bool> refreshConversationById(QString conversationId, QString channel, QString reason);
    // The row read by id through the engine and held for the header, for a page whose opener
    // knew no row; true when it changed what the header shows. An answer overtaken by a local
    // patch is dropped.
    Task<bool> reloadConversationById(QString conversationId, QString channel);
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
    quint64 _patchCount = 0; // local patches and removals, so that an older read never undoes one
};

} // namespace kavelin::message
