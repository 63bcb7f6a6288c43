#pragma once

#include "inbox_outbox/kavelin_mature_composer_sender.h"
#include "inbox_outbox/kavelin_mature_outbox_draft.h"
#include "inbox_outbox/kavelin_mature_outbox_entry.h"
#include "inbox_outbox/kavelin_outbox_actor_snapshot.h"
#include "inbox_outbox/kavelin_outbox_inbox_ledger.h"
#include "inbox_outbox/kavelin_outbox_inbox_preview.h"
#include "inbox_outbox/kavelin_outbox_presentation_ledger.h"
#include "runtime/async/keyed_serial_queue.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#include "workspace_inbox/kavelin_workspace_inbox_item.h"
#include "workspace_inbox/kavelin_workspace_message.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace kavelin::message {
class OutboxQueueRetryPolicy;
}

namespace kavelin::mature_workspace {

using namespace kavelin::workspace_inbox;

// What the open conversation's timeline needs of the screen's outbox: its optimistic rows
// merged with the server rows, the reconciliation of a server page, whether an accepted send
// still waits for its server row, and the revocation of a conversation's entries. Without an
// outbox the timeline is the window's rows alone.
struct KavelinMatureChatOutboxHooks {
    std::function<QList<KavelinWorkspaceMessage>(const QString &conversationId,
                                                 const QList<KavelinWorkspaceMessage> &serverRows, bool inScope)>
        mergeWithServer;
    std::function<void(const QString &conversationId, const QList<KavelinWorkspaceMessage> &serverRows)> reconcileServer;
    std::function<bool(const QString &conversationId)> hasAcceptedAwaitingServer;
    std::function<void(const QString &workspaceId, const QString &conversationId)> revokeConversation;
};

class KavelinMatureOutboxStore;

using KavelinMatureOutboxResultCallback = std::function<void(KavelinMatureComposerSendResult)>;

// The inbox screen's optimistic outbox. An enqueued draft becomes an entry at once (the
// timeline's bubble and the list's preview); its send runs on the chain of its conversation,
// one after another in enqueue order, while other conversations run side by side. An entry
// leaves when the server returns its row, or when its conversation is revoked.
// A sender whose role in the workspace is unknown sends nothing, and neither does an entry whose
// conversation was revoked before its turn or while its pre-flight ran.
// With a store, an entry is on disk before anyone sees it and stays there until its send ends
// for good: a screen of the same user and workspace opened later (after a restart too) sends
// what is left, in order, and shows again, failed, what was refused for good. With the chat outbox's retry policy, a send that failed for a passing
// reason (network, 5xx) goes again after the policy's delay, holding its conversation's chain.
class KavelinMatureOutboxController final : public QObject {
    Q_OBJECT
public:
    struct Inputs {
        // The refresh after an accepted send, not awaited by the next send; errors are ignored.
        std::function<Task<void>(QString workspaceId, QString conversationId)> onAccepted;
        // The sending actor, taken at enqueue; none: the signed-in user without a role (sends nothing).
        std::function<KavelinOutboxActorSnapshot()> actorSnapshot;
        // The signed-in user now, for the bubbles' author name; none: the process-wide session.
        std::function<std::optional<QString>()> currentUserId;
        // Runs one draft; none: runKavelinVoiceOutboxDraftReporting.
        std::function<Task<KavelinMatureComposerSendReport>(KavelinMatureOutboxDraft, QString clientMessageId)> runDraft;
        // Takes the conversation when the backend asks for it before a reply (the page's send
        // ownership); none: nothing is taken and such a send fails. Declined: the entry is
        // withdrawn (gone from the timeline and the disk) and its result is `withdrawn`.
        std::function<Task<KavelinMatureTakeOver>(QString workspaceId, QString conversationId)> takeConversation;
        // Marks a voice draft sent; none: the process-wide voice draft store.
        std::function<Task<void>(QString scope, QString id)> markVoiceSent;
        // Where recorded notes are written for their upload; empty: `voiceOutboxFolder()`.
        QString voiceOutboxFolder;
        Clock *clock = nullptr; // Clock::shared() when none
        // The chat outbox's delays and retry limit; none: a failed send is not tried again.
        const OutboxQueueRetryPolicy *retryPolicy = nullptr;
        // Gives a draft read back from the store what only the screen holds (its transport,
        // pre-flight); none: sent as read.
        std::function<void(KavelinMatureOutboxDraft &)> completeRestored;
        // A send refused until an older pending conversation is handled leads the agent there
        // (the blocking conversation when named, the refused one's id); none: nothing is shown.
        std::function<Task<void>(std::optional<QString> blockerConversationId, std::optional<QString> blockerLabel,
                                 QString conversationId)>
            showOlderPendingDialog;
    };

    explicit KavelinMatureOutboxController(Inputs inputs, QObject *parent = nullptr);
    explicit KavelinMatureOutboxController(QObject *parent = nullptr);
    ~KavelinMatureOutboxController() override;

    // Adds the draft's entry and schedules its send; the id of the entry (an entry that
    // already exists under that id is left as it is).
    QString enqueue(KavelinMatureOutboxDraft draft, KavelinMatureOutboxResultCallback onResult = {});

    std::optional<KavelinMatureOutboxEntry> entry(const QString &clientMessageId) const;
    // Every entry, in enqueue order.
    QList<KavelinMatureOutboxEntry> entries() const;
    // The entries of one conversation, in enqueue order.
    QList<KavelinMatureOutboxEntry> entriesFor(const QString &conversationId) const;

    // A failed voice entry of the current actor whose send certainly reached no provider.
    bool canRetryVoice(const QString &clientMessageId) const;
    void retryVoice(const QString &clientMessageId);
    void revokeConversation(const QString &workspaceId, const QString &conversationId);
    // Removes the entries whose server rows arrived; yes when something changed.
    bool reconcileServer(const QString &conversationId, const QList<KavelinWorkspaceMessage> &serverMessages);
    // The timeline: the server rows with this screen's messages merged in; the rows alone
    // when the conversation is not of the active workspace.
    QList<KavelinWorkspaceMessage> mergeWithServer(const QString &conversationId,
                                                   const QList<KavelinWorkspaceMessage> &serverMessages, bool inScope) const;
    bool hasAcceptedAwaitingServer(const QString &conversationId) const;
    std::optional<KavelinOutboxInboxPreview> inboxPreviewFor(const QString &workspaceId,
                                                             const KavelinWorkspaceInboxItem &conversation);

    // Sends queued or running on the conversation's chain.
    bool isChainBusy(const QString &workspaceId, const QString &conversationId) const;
    // Completes when every send scheduled so far has ended.
    Task<void> whenIdle() const;

    // The chat panel's view of this outbox.
    KavelinMatureChatOutboxHooks chatHooks();

    // From now on every entry is kept in `store`: those already here are written, and the
    // unsent messages the signed-in user left in `workspaceId` are taken up again, in order.
    // Gives the number taken up.
    int attachStore(std::shared_ptr<KavelinMatureOutboxStore> store, const QString &workspaceId);
    // Entries whose send has not ended yet (queued, sending, or waiting for a retry).
    int unsentCount() const;

    bool isDisposed() const { return _disposed; }
    // Sends already started keep running and update their entries; nobody is told.
    void dispose();

signals:
    void changed();

private:
    void schedule(const QString &clientMessageId, KavelinMatureOutboxResultCallback onResult);
    QString add(KavelinMatureOutboxEntry entry, KavelinMatureOutboxResultCallback onResult, bool send = true);
    void persist(const KavelinMatureOutboxEntry &entry);
    // The send ended for good (or the entry went): nothing of it is kept on disk.
    void forget(const QString &clientMessageId);
    // Drops a withdrawn entry from the timeline, the list's preview and the memory of its place.
    void withdraw(const QString &clientMessageId);
    // The send was refused for good: its record stays on disk, marked failed.
    void keepFailed(const QString &clientMessageId, bool nothingLeft);
    static Task<void> runEntry(QPointer<KavelinMatureOutboxController> self, QString clientMessageId,
                               KavelinMatureOutboxResultCallback onResult);
    void setStatus(const QString &clientMessageId, DeliveryStatus status, std::optional<QString> failureLabel);
    // The draft as it is run: its pre-flight also asks that the entry is still here, and the
    // take step is the outbox's when the draft brings none.
    KavelinMatureOutboxDraft runnableDraft(const KavelinMatureOutboxEntry &entry);
    void notify();
    // Runs onAccepted for the conversation now, or once after the one already running.
    void refreshAfterAccepted(const QString &workspaceId, const QString &conversationId);
    static Task<void> runRefreshes(QPointer<KavelinMatureOutboxController> self, QString workspaceId,
                                   QString conversationId);
    KavelinOutboxActorSnapshot currentActor() const;
    std::optional<QString> currentUser() const;

    Inputs _inputs;
    Clock *_clock;
    QHash<QString, KavelinMatureOutboxEntry> _entries;
    QList<QString> _order; // client message ids in enqueue order
    QSet<QString> _nothingLeft; // failed entries whose send certainly reached no provider
    KeyedSerialQueue<QString> _chains; // one send at a time per conversation
    bool _disposed = false;
    qint64 _enqueueCounter = 0;
    int _running = 0;
    QHash<QString, bool> _refreshes; // "workspace|conversation" -> another refresh is due after the running one
    std::shared_ptr<KavelinMatureOutboxStore> _store;
    QSet<QString> _claimed; // ids this controller sends, claimed in the store
    // Names this controller's claims: never reused in the process, unlike its address.
    const void *_claimToken = reinterpret_cast<const void *>(quintptr(nextClaimToken()));
    static quint64 nextClaimToken() {
        static quint64 last = 0;
        return ++last;
    }
    QSet<QString> _ended;   // ids whose send ended for good
    QSet<QString> _inFlight; // ids whose send is running or waiting for its retry
    KavelinOutboxPresentationLedger _presentation;
    KavelinOutboxInboxLedger _inbox;
};

} // namespace kavelin::mature_workspace
