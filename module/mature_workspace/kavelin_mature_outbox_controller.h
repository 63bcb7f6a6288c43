#pragma once

#include "mature_workspace/kavelin_mature_composer_sender.h"
#include "mature_workspace/kavelin_mature_outbox_draft.h"
#include "mature_workspace/kavelin_mature_outbox_entry.h"
#include "mature_workspace/kavelin_outbox_actor_snapshot.h"
#include "mature_workspace/kavelin_outbox_inbox_ledger.h"
#include "mature_workspace/kavelin_outbox_inbox_preview.h"
#include "mature_workspace/kavelin_outbox_presentation_ledger.h"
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

namespace kavelin::mature_workspace {

using namespace kavelin::workspace_inbox;

struct KavelinMatureChatOutboxHooks;

using KavelinMatureOutboxResultCallback = std::function<void(KavelinMatureComposerSendResult)>;

// The inbox screen's optimistic outbox, in memory only. An enqueued draft becomes an entry at
// once (the timeline's bubble and the list's preview); its send runs on the chain of its
// conversation, one after another in enqueue order, while other conversations run side by
// side. An entry leaves when the server returns its row, or when its conversation is revoked.
// A sender whose role in the workspace is unknown sends nothing, and neither does an entry whose
// conversation was revoked before its turn or while its pre-flight ran.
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
        // ownership); none: nothing is taken and such a send fails.
        std::function<Task<bool>(QString workspaceId, QString conversationId)> takeConversation;
        // Marks a voice draft sent; none: the process-wide voice draft store.
        std::function<Task<void>(QString scope, QString id)> markVoiceSent;
        // Where recorded notes are written for their upload; empty: `voiceOutboxFolder()`.
        QString voiceOutboxFolder;
        Clock *clock = nullptr; // Clock::shared() when none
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

    bool isDisposed() const { return _disposed; }
    // Sends already started keep running and update their entries; nobody is told.
    void dispose();

signals:
    void changed();

private:
    void schedule(const QString &clientMessageId, KavelinMatureOutboxResultCallback onResult);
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
    KavelinOutboxPresentationLedger _presentation;
    KavelinOutboxInboxLedger _inbox;
};

} // namespace kavelin::mature_workspace
