#pragma once

#include "chat_models/message_action_callbacks.h"
#include "message_actions/kavelin_message_action_repository.h"
#include "message_actions/kavelin_message_forward.h"
#include "message_actions/kavelin_personal_message_visibility.h"

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace supabase {
class SupabaseClient;
}

namespace kavelin::message_actions {

using namespace kavelin::message;

// What the message actions need of the inbox screen around the open conversation.
struct KavelinMessageActionsEnvironment {
    supabase::SupabaseClient *client = nullptr; // none: the process-wide client
    Clock *clock = nullptr;                     // none: the shared clock
    QString workspaceId;
    std::function<QList<KavelinWorkspaceInboxItem>()> inboxRows; // the screen's current rows, in order
    std::function<QString()> actorKey;                            // the signed-in user's id
    // Drops the workspace's inbox caches, keeping the projections of these rows.
    std::function<void(const QString &workspaceId, const QList<KavelinWorkspaceInboxItem> &rows)> clearCaches;
    KavelinForwardSend send; // the panel's send road
    std::function<bool()> privacyMode;
    // How a notice reaches the agent; none: the chat's accessible notice.
    std::function<void(QWidget *context, const QString &text)> notice;
    // The forward picker; none: the dialog. Yields the chosen targets (none when closed).
    std::function<Task<QList<KavelinForwardTarget>>(QWidget *context, QList<KavelinForwardTarget> targets, bool masked)>
        pickTargets;
};

// The message-level actions of the open conversation: marks (starred, pinned) confirmed by the
// server, reactions, hide for me, the selection (at most 20) and its forward, the saved-messages
// dialog and the WhatsApp typing signal. Tells `changed` after each change, never once disposed.
class KavelinMatureMessageActionsController final : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxSelection = 20;
    using Reply = std::function<void(const KavelinWorkspaceMessage &)>;

    explicit KavelinMatureMessageActionsController(KavelinMessageActionsEnvironment environment, QObject *parent = nullptr);
    ~KavelinMatureMessageActionsController() override;

    void update(KavelinMessageActionsEnvironment environment);
    // The hidden ids, then the marks of a conversation. A failed marks read keeps the old ones.
    Task<void> load(QString conversationId);

    // The bubble's actions for one message (registered for a later forward); `reply` none: no reply.
    MessageActionCallbacks callbacksFor(QWidget *context, const KavelinWorkspaceMessage &message, Reply reply = {});

    int selectedCount() const { return int(_selected.size()); }
    const QList<QString> &selectedIds() const { return _selected; }
    void clearSelection();
    const QSet<QString> &starredIds() const { return _starred; }
    const QSet<QString> &pinnedIds() const { return _pinned; }

    bool deletionReady() const { return _visibility->isReady(); }
    std::optional<QString> deletionError() const { return _visibility->error(); }
    QList<KavelinWorkspaceMessage> visibleMessages(const QList<KavelinWorkspaceMessage> &messages) const {
        return _visibility->visible(messages);
    }

    // The visible messages of `messages` that are pinned (or starred), in the dialog.
    Task<void> showSaved(QWidget *context, QList<KavelinWorkspaceMessage> messages, bool pinned);
    QList<KavelinWorkspaceMessage> savedOf(const QList<KavelinWorkspaceMessage> &messages, bool pinned) const;
    // The selection bar's "Transférer": picker, sends, notice.
    Task<void> forwardSelected(QWidget *context);
    // The composer's text changed (not blank): a typing signal to the customer on WhatsApp, at
    // most one per 5 s. Failures reach the caller, who ignores them.
    Task<void> notifyTyping(QString channel, QString conversationId, QList<KavelinWorkspaceMessage> messages);
    void resetTyping(const QString &conversationId) { _typing.reset(conversationId); }
    // The composer's text changed: a signal while it holds text, a reset once it is blank;
    // failures are dropped (they never block typing or sending).
    void composerTextChanged(const QString &channel, const QString &conversationId, const QString &text,
                             const QList<KavelinWorkspaceMessage> &messages);
    bool typingInFlight(const QString &conversationId) const { return _typing.isInFlight(conversationId); }

    // Stops every late answer from reaching the screen: flag, visibility, then the listeners.
    void dispose();
    bool isDisposed() const { return _disposed; }

    static QString toggleFailedText() { return QStringLiteral("Action indisponible. Réessayez."); }
    static QString hideFailedText() { return QStringLiteral("Suppression impossible. Réessayez."); }
    static QString reactionFailedText() { return QStringLiteral("Réaction impossible. Réessayez."); }
    static QString confidentialForwardText() { return QStringLiteral("Transfert refusé : message confidentiel."); }
    static QString forwardFailedText() { return QStringLiteral("Transfert impossible. Réessayez."); }

signals:
    void changed();

private:
    void notifyChanged();
    void toggleSelection(const QString &messageId);
    Task<void> runToggle(QPointer<QWidget> context, KavelinWorkspaceMessage message, bool pin);
    Task<void> react(QPointer<QWidget> context, KavelinWorkspaceMessage message, QString emoji);
    Task<void> hideForMe(QPointer<QWidget> context, KavelinWorkspaceMessage message);
    void tell(QWidget *context, const QString &text) const;
    KavelinMessageActionBackend backend() const;

    KavelinMessageActionsEnvironment _environment;
    KavelinMessageActionRepository _marks;
    QSet<QString> _starred;
    QSet<QString> _pinned;
    QList<QString> _selected; // in selection order
    QHash<QString, KavelinWorkspaceMessage> _registered;
    KavelinWhatsappTypingNotifier _typing;
    std::unique_ptr<KavelinPersonalMessageVisibility> _visibility;
    quint64 _loadGeneration = 0;
    bool _disposed = false;
};

} // namespace kavelin::message_actions
