#pragma once

#include "inbox_outbox/kavelin_mature_outbox_controller.h"
#include "inbox_screen/kavelin_mature_chat_refresh.h"
#include "inbox_screen/kavelin_mature_chat_scroll.h"
#include "inbox_screen/kavelin_mature_message_loading.h"
#include "inbox_screen/kavelin_mature_message_window.h"
#include "runtime/async/generation.h"
#include "workspace_inbox/kavelin_workspace_inbox_item.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <optional>

namespace kavelin::mature_workspace {

using namespace kavelin::workspace_inbox;

// What the chat panel needs of the screen around it (the screen controller and its data layer).
struct KavelinMatureChatPanelServices {
    QString workspaceId;
    KavelinMatureMessageSource messages;
    std::function<void()> failClosed; // every cached read of the workspace dropped, the list redacted
    std::function<void()> publish;
    std::function<bool()> canAssign; // the workspace capabilities allow assigning
    KavelinMatureChatOutboxHooks outbox;
    KavelinMatureChatRefreshEnvironment refresh;
    Clock *clock = &Clock::shared();
    KavelinMatureFrameScheduler frames = kavelinMatureDefaultFrameScheduler();
};

// The state of one open conversation's panel, without widgets: the message window and what
// keeps it current. The first load may come from the caches; every answer is taken only under
// the epoch and window generation it was asked under; the refresh reloads silently every 6 s
// and after each realtime change, never beside a latest load; the agent pages towards older
// messages near the top. It never marks the conversation read. The reads of a conversation are
// given up (aborted on the wire) as soon as another one is shown or the panel goes.
class KavelinMatureChatPanelState final : public QObject {
    Q_OBJECT
public:
    static constexpr int kOlderTriggerPixels = 160;
    static constexpr qint64 kRetryAfterMicros = seconds(2);

    KavelinMatureChatPanelState(KavelinWorkspaceInboxItem row, KavelinMatureChatPanelServices services, bool canReply,
                                QObject *parent = nullptr);
    ~KavelinMatureChatPanelState() override;

    // Starts the first load (cache first) and the refresh.
    void start();

    const KavelinWorkspaceInboxItem &row() const { return _row; }
    QString conversationId() const { return _row.conversation->id; }
    const QString &workspaceId() const { return _services.workspaceId; }
    const KavelinMatureMessageWindow &window() const { return _window; }
    bool isLoading() const { return _loading; }
    bool isLoadingOlder() const { return _loadingOlder; }
    std::exception_ptr lastError() const { return _lastError; }
    // The code shown for the last error (its text form), empty when none.
    QString lastErrorCode() const;
    std::optional<Instant> retryAfter() const { return _retryAfter; }
    std::optional<quint64> latestRequestInFlight() const { return _latestInFlight; }
    quint64 epoch() const { return _epoch.current(); }
    bool canReply() const { return _canReply; }
    // The conversation's reply capability answered (same conversation, nothing reloads).
    void setCanReply(bool canReply);

    bool inScope() const;
    QList<KavelinWorkspaceMessage> mergedMessages() const;
    QList<KavelinWorkspaceMessage> visibleMessages() const { return mergedMessages(); }
    bool replyAllowed() const;
    QString visibilityRevision() const;

    KavelinMatureChatTailController &tail() { return _tail; }
    KavelinMatureChatRefresh *refresh() const { return _refresh.get(); }

    // The latest load: silent ones never start beside another; a forced one skips the caches.
    Task<void> load(bool force, bool silent = false);
    Task<void> loadOlder();
    // The timeline's scroll position changed; near the top it pages towards older messages.
    void scrolled(QScrollBar *scrollBar);
    void setScrollBar(QScrollBar *scrollBar) { _scrollBar = scrollBar; }
    // The message area's retry button.
    Task<void> retry();
    // The outbox changed: rebuild, stay at the bottom, reload at once after an accepted send.
    void outboxChanged();

    // New inputs from the screen: another conversation, visibility or workspace starts over.
    void update(KavelinWorkspaceInboxItem row, KavelinMatureChatPanelServices services, bool canReply);
    void dispose();
    bool isDisposed() const { return _disposed; }

signals:
    // What is shown changed (loading, error, messages, an older page taken).
    void changed();
    // An older page started or ended loading (`isLoadingOlder`); the messages are unchanged.
    void loadingOlderChanged();
    // An older page is about to go into the window, whose list grows in place: a holder of a
    // share of it lets go now (else the window copies every message). `changed` follows.
    void aboutToTakeOlder();

private:
    bool acceptLatestResult(const KavelinMatureVisibleMessageLoad &load, quint64 epoch, quint64 generation);
    bool acceptLatestError(std::exception_ptr error, quint64 epoch, quint64 generation);
    void failWith(std::exception_ptr error);
    void createRefresh();
    // Gives up every read of the conversation shown so far (another one is shown, or none).
    void abandonReads();
    KavelinMatureMessageFailureHooks failureHooks();

    KavelinWorkspaceInboxItem _row;
    KavelinMatureChatPanelServices _services;
    bool _canReply = false;
    KavelinMatureMessageWindow _window;
    KavelinMatureChatTailController _tail;
    std::unique_ptr<KavelinMatureChatRefresh> _refresh;
    QPointer<QScrollBar> _scrollBar;
    std::exception_ptr _lastError;
    bool _loading = true;
    bool _loadingOlder = false;
    std::optional<quint64> _latestInFlight;
    bool _reloadAfterLatest = false; // the outbox asked for a read while one ran
    std::optional<Instant> _retryAfter;
    Generation _epoch;
    AbortSignal _reads; // the reads of the current epoch; fired when it ends
    bool _started = false;
    bool _disposed = false;
};

} // namespace kavelin::mature_workspace
