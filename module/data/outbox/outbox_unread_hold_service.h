#pragma once

#include "outbox_records/outbox_entry.h"
#include "runtime/async/shared_completion.h"
#include "runtime/async/task.h"

#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

class PreferencesStore;

namespace kavelin::message {

class OutboxRepository;

// The conversations a support guard refused a send in: they stay marked unread, across
// restarts, until a send goes through, the agent is led to the blocking conversation, or the
// outbox no longer holds any entry of them. One per composition root.
class OutboxUnreadHoldService final {
public:
    static constexpr const char *preferenceKey = "chat.unread_hold.v1";
    // Marks a conversation unread in the inbox's own lists (the sync engine's), with its channel.
    using MarkUnreadHandler = std::function<Task<void>(QString conversationId, std::optional<QString> channel)>;

    struct Dependencies {
        std::function<PreferencesStore *()> preferences; // nothing or none: holds live in memory only
        // Without a handler: the direct mark on the backend. Nothing: no direct mark.
        std::function<Task<void>(QString conversationId)> markUnreadDirect;
        std::function<Task<void>(QString conversationId)> markReadDirect;
        std::function<bool(const QString &conversationId)> isConversationOnScreen;
    };

    explicit OutboxUnreadHoldService(Dependencies dependencies);
    OutboxUnreadHoldService(const OutboxUnreadHoldService &) = delete;
    OutboxUnreadHoldService &operator=(const OutboxUnreadHoldService &) = delete;

    // Loads the held set once; later calls share the first load.
    Task<void> init();
    bool isHeldSync(const QString &conversationId) const { return _held.contains(conversationId); }
    QStringList heldSorted() const;

    Task<void> hold(QString conversationId, std::optional<QString> channel);
    Task<void> release(QString conversationId);
    // Frees the hold once none of the conversation's entries is a guard failure (after a send
    // went through); marks it read when a chat view shows it.
    Task<void> releaseIfClear(OutboxRepository &repository, QString conversationId);
    // The holds as the outbox shows them: for one conversation, or all of them.
    Task<void> syncFromOutbox(OutboxRepository &repository, std::optional<QString> conversationId = std::nullopt);
    // Replaces the handler, then re-marks every held conversation with it once loaded.
    void registerMarkUnreadHandler(MarkUnreadHandler handler);

    // An entry failed by a support guard (its last error names a known guard code).
    static bool isGuardFailure(const OutboxEntry &entry);

private:
    Task<void> load();
    void save() const;
    void markUnreadDetached(const QString &conversationId, const std::optional<QString> &channel);
    Task<void> markUnread(QString conversationId, std::optional<QString> channel);
    Task<void> remarkAll(MarkUnreadHandler handler);
    PreferencesStore *preferences() const;

    Dependencies _dependencies;
    QSet<QString> _held;
    std::optional<SharedCompletion<bool>> _loaded;
    MarkUnreadHandler _handler;
};

} // namespace kavelin::message
