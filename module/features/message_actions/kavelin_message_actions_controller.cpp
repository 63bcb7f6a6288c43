/*
 * Holds the marks and the selection of a conversation's messages, gives each bubble its callbacks
 * and runs the asynchronous work behind them. callbacksFor also registers the message it serves,
 * and forwardSelected looks the selected ids up in that register, so a message must have been
 * given callbacks before it can be forwarded. Changes to marks or selection end in notifyChanged,
 * the signal to ask for fresh callbacks. After an await, a coroutine checks that the controller
 * still exists and is not disposed before it touches its members again.
 */
#include "message_actions/kavelin_message_actions_controller.h"

#include "chat_kit/chat_accessible_notice.h"
#include "message_actions/kavelin_message_action_dialogs.h"

#include <QWidget>

namespace kavelin::message_actions {

namespace actions_controller {

KavelinMessageActionBackend backendOf(const KavelinMessageActionsEnvironment &environment) {
    return KavelinMessageActionBackend(environment.client, environment.clock);
}

bool isOutbound(const KavelinWorkspaceMessage &message) {
    return message.direction.toLower() == QLatin1String("outbound");
}

// Swallows the failure of a task whose caller does not wait for it. Taking the task by value keeps
// it in this coroutine's frame while it is awaited.
Task<void> quietly(Task<void> task) {
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

} // namespace actions_controller

// The backends are built from the member _environment because the parameter has been moved from by
// then. Members are initialised in the order of their declaration, so _environment has to be
// declared before _marks and _typing.
KavelinMatureMessageActionsController::KavelinMatureMessageActionsController(KavelinMessageActionsEnvironment environment,
                                                                             QObject *parent)
    : QObject(parent), _environment(std::move(environment)), _marks(actions_controller::backendOf(_environment)),
      _typing(actions_controller::backendOf(_environment)) {
    KavelinPersonalMessageVisibility::Owner owner;
    QPointer<KavelinMatureMessageActionsController> self = this;
    // The owner callbacks read _environment at each call instead of copying values out of it, so
    // they follow a later update. Without a controller or an actorKey function the key is empty.
    owner.actorKey = [self]() { return self && self->_environment.actorKey ? self->_environment.actorKey() : QString(); };
    owner.notify = [self]() {
        if (self) self->notifyChanged();
    };
    owner.clearCaches = [self](const QString &workspaceId) {
        if (!self || !self->_environment.clearCaches) return;
        // A missing inboxRows does not stop the clearing; the caches are then cleared with an
        // empty list of rows.
        const auto rows = self->_environment.inboxRows ? self->_environment.inboxRows() : QList<KavelinWorkspaceInboxItem>();
        self->_environment.clearCaches(workspaceId, rows);
    };
    _visibility = std::make_unique<KavelinPersonalMessageVisibility>(
        KavelinMessageDeletionRepository(actions_controller::backendOf(_environment)), std::move(owner));
}

KavelinMatureMessageActionsController::~KavelinMatureMessageActionsController() { dispose(); }

void KavelinMatureMessageActionsController::update(KavelinMessageActionsEnvironment environment) {
    _environment = std::move(environment);
}

void KavelinMatureMessageActionsController::dispose() {
    if (_disposed) return;
    // Set before the visibility is disposed, so that a notification it raises on the way is
    // dropped by notifyChanged. The flag also makes the destructor's call harmless after an
    // explicit dispose.
    _disposed = true;
    _visibility->dispose();
    disconnect(this, &KavelinMatureMessageActionsController::changed, nullptr, nullptr);
}

void KavelinMatureMessageActionsController::notifyChanged() {
    if (!_disposed) emit changed();
}

KavelinMessageActionBackend KavelinMatureMessageActionsController::backend() const {
    return actions_controller::backendOf(_environment);
}

void KavelinMatureMessageActionsController::tell(QWidget *context, const QString &text) const {
    // Callers pass a QPointer, which is null once its widget is destroyed; the notice is then
    // dropped.
    if (!context) return;
    if (_environment.notice) _environment.notice(context, text);
    else showChatAccessibleNotice(context, text);
}

Task<void> KavelinMatureMessageActionsController::load(QString conversationId) {
    QPointer<KavelinMatureMessageActionsController> self = this;
    // Copied before the first await, so both requests ask for the same workspace even if update
    // replaces the environment in between.
    const QString workspaceId = _environment.workspaceId;
    // Only the latest load may publish marks: a late answer of the conversation left before
    // would show its marks on the next one.
    const quint64 generation = ++_loadGeneration;
    co_await _visibility->load(workspaceId, conversationId);
    // Checked after both awaits, since another load can start during either. If conversation A
    // loads as generation 1 and B then starts as 2, A's answer finds 2 and stops without touching
    // the marks.
    if (!self || self->_disposed || self->_loadGeneration != generation) co_return;
    KavelinMessageMarks marks;
    try {
        marks = co_await self->_marks.listMarks(conversationId, workspaceId);
    } catch (...) {
        co_return; // silent: the old marks stay
    }
    if (!self || self->_disposed || self->_loadGeneration != generation) co_return;
    self->_starred = marks.starredIds;
    self->_pinned = marks.pinnedIds;
    self->notifyChanged();
}

MessageActionCallbacks KavelinMatureMessageActionsController::callbacksFor(QWidget *context,
                                                                           const KavelinWorkspaceMessage &message,
                                                                           Reply reply) {
    // A later call for the same id replaces the stored copy, so forwarding uses the message as it
    // was last given here.
    _registered.insert(message.id, message);
    QPointer<KavelinMatureMessageActionsController> self = this;
    QPointer<QWidget> shown = context;
    // The callbacks work on this copy and ignore the Message they are called with. The widget is
    // held by QPointer because a callback may run after it is gone.
    const KavelinWorkspaceMessage held = message;
    const QString id = message.id;
    MessageActionCallbacks callbacks;
    if (reply) callbacks.onReply = [reply, held](const Message &) { reply(held); };
    // The menu's "Transférer" puts the message into the selection; the bar forwards it.
    callbacks.onForward = [self, id](const Message &) {
        // toggleSelection alone would take an already selected message out again; the test makes
        // forwarding only ever add.
        if (self && !self->_selected.contains(id)) self->toggleSelection(id);
    };
    callbacks.onToggleStar = [self, shown, held](const Message &) {
        if (self) self->runToggle(shown, held, false);
    };
    callbacks.onTogglePin = [self, shown, held](const Message &) {
        if (self) self->runToggle(shown, held, true);
    };
    callbacks.onReact = [self, shown, held](const Message &, const QString &emoji) {
        if (self) self->react(shown, held, emoji);
    };
    callbacks.onDeleteForMe = [self, shown, held](const Message &) {
        if (self) self->hideForMe(shown, held);
    };
    callbacks.onToggleSelection = [self, id]() {
        if (self) self->toggleSelection(id);
    };
    // These four flags are snapshots of this moment. They do not follow later changes, so a bubble
    // needs new callbacks after each changed signal. selectionMode is the same for all bubbles:
    // one selected message turns it on everywhere.
    callbacks.isStarred = _starred.contains(id);
    callbacks.isPinned = _pinned.contains(id);
    callbacks.isSelected = _selected.contains(id);
    callbacks.selectionMode = !_selected.isEmpty();
    return callbacks;
}

void KavelinMatureMessageActionsController::toggleSelection(const QString &messageId) {
    // The limit guards adding only, so a full selection can still be reduced. New ids go to the
    // end, which keeps the order of choosing for forwardSelected.
    if (_selected.contains(messageId)) _selected.removeAll(messageId);
    else if (_selected.size() < kMaxSelection) _selected.append(messageId);
    notifyChanged(); // the 21st is ignored, yet the bubbles redraw
}

void KavelinMatureMessageActionsController::clearSelection() {
    if (_selected.isEmpty()) return;
    _selected.clear();
    notifyChanged();
}

Task<void> KavelinMatureMessageActionsController::runToggle(QPointer<QWidget> context, KavelinWorkspaceMessage message,
                                                            bool pin) {
    QPointer<KavelinMatureMessageActionsController> self = this;
    const QString workspaceId = _environment.workspaceId;
    // Stays empty when the call throws; otherwise it holds the new state, where false means
    // unmarked and is no failure.
    std::optional<bool> marked;
    try {
        // The local marks change only with the server's answer.
        // One await per statement: a conditional between two awaits is not safe with this compiler.
        if (pin) marked = co_await _marks.togglePin(message.conversationId, message.id, workspaceId);
        else marked = co_await _marks.toggleStar(message.id, workspaceId);
    } catch (...) {
    }
    if (!self || self->_disposed) co_return;
    if (!marked) {
        self->tell(context, toggleFailedText());
        co_return;
    }
    QSet<QString> &set = pin ? self->_pinned : self->_starred;
    // Takes over the server's state instead of flipping the local one, so a mark changed elsewhere
    // meanwhile comes out right: if the server answers false for an id that is not in the set,
    // nothing is removed.
    if (*marked) set.insert(message.id);
    else set.remove(message.id);
    self->notifyChanged();
}

Task<void> KavelinMatureMessageActionsController::react(QPointer<QWidget> context, KavelinWorkspaceMessage message,
                                                        QString emoji) {
    QPointer<KavelinMatureMessageActionsController> self = this;
    bool done = false;
    try {
        co_await _marks.react(message.channel, message.conversationId, emoji, message.id, _environment.workspaceId);
        // Reached only when react returns without throwing, which on WhatsApp means after both of
        // its calls. No local state changes; the notice is the only result.
        done = true;
    } catch (...) {
    }
    if (!self || self->_disposed) co_return;
    self->tell(context, done ? QStringLiteral("Réaction ") + emoji + QStringLiteral(" ajoutée.") : reactionFailedText());
}

Task<void> KavelinMatureMessageActionsController::hideForMe(QPointer<QWidget> context, KavelinWorkspaceMessage message) {
    QPointer<KavelinMatureMessageActionsController> self = this;
    bool hidden = false;
    bool failed = false;
    try {
        hidden = co_await _visibility->hide(message);
    } catch (...) {
        failed = true;
    }
    if (!self || self->_disposed) co_return;
    if (failed) {
        self->tell(context, hideFailedText());
        co_return;
    }
    // A hidden message must leave the selection too: its copy is still registered, so it would
    // otherwise count towards the limit and be forwarded. When hide answers false, nothing changes
    // and nothing is told.
    if (hidden && self->_selected.removeAll(message.id) > 0) self->notifyChanged();
}

QList<KavelinWorkspaceMessage> KavelinMatureMessageActionsController::savedOf(const QList<KavelinWorkspaceMessage> &messages,
                                                                              bool pinned) const {
    const QSet<QString> &marks = pinned ? _pinned : _starred;
    QList<KavelinWorkspaceMessage> saved;
    // The result keeps the order of the given list, and a marked id that is not in that list does
    // not appear.
    for (const KavelinWorkspaceMessage &message : visibleMessages(messages))
        if (marks.contains(message.id)) saved.append(message);
    return saved;
}

Task<void> KavelinMatureMessageActionsController::showSaved(QWidget *context, QList<KavelinWorkspaceMessage> messages,
                                                            bool pinned) {
    // Asked once, when the dialog opens; without a privacyMode function nothing is masked.
    const bool masked = _environment.privacyMode && _environment.privacyMode();
    co_await showKavelinSavedMessages(context, savedOf(messages, pinned), pinned, masked);
}

Task<void> KavelinMatureMessageActionsController::forwardSelected(QWidget *widget) {
    if (_selected.isEmpty() || _disposed) co_return;
    QPointer<KavelinMatureMessageActionsController> self = this;
    QPointer<QWidget> context = widget;
    const Clock &clock = _environment.clock ? *_environment.clock : Clock::shared();
    QList<KavelinForwardTarget> targets;
    // Conversations hidden until a reply are left out of the targets, so the picker cannot offer
    // them.
    for (const KavelinWorkspaceInboxItem &row : _environment.inboxRows ? _environment.inboxRows() : QList<KavelinWorkspaceInboxItem>())
        if (!row.conversation->confidentialProjection.hiddenUntilReply)
            targets.append(KavelinForwardTarget::fromInboxItem(row, clock.now()));
    const bool masked = _environment.privacyMode && _environment.privacyMode();
    // A pickTargets function in the environment takes the place of the built-in dialog.
    const auto pick = _environment.pickTargets
                          ? _environment.pickTargets
                          : [](QWidget *at, QList<KavelinForwardTarget> all, bool mask) {
                                return showKavelinForwardPicker(at, std::move(all), mask);
                            };
    const QList<KavelinForwardTarget> chosen = co_await pick(widget, targets, masked);
    // An empty choice means the picker was cancelled; the selection is kept.
    if (!self || self->_disposed || !context || chosen.isEmpty()) co_return;
    QList<KavelinWorkspaceMessage> messages;
    // Read after the picker has closed, so changes made to the selection meanwhile count. Messages
    // go out in the order of choosing: m2 selected before m1 is forwarded first. Ids that were
    // never registered are skipped.
    for (const QString &id : std::as_const(self->_selected))
        if (const auto found = self->_registered.constFind(id); found != self->_registered.constEnd()) messages.append(*found);
    if (messages.isEmpty()) co_return;
    KavelinForwardResult result;
    QString refusal;
    // Named, not a temporary of the awaited expression: this compiler mishandles those.
    const KavelinMessageForwardService service(self->_environment.send);
    const QString workspaceId = self->_environment.workspaceId;
    try {
        result = co_await service.forward(messages, chosen, workspaceId);
    } catch (const KavelinMessageActionError &error) {
        refusal = error.code() == QLatin1String("KAVELIN_CONFIDENTIAL_MESSAGE_FORWARD_FORBIDDEN") ? confidentialForwardText()
                                                                                                 : forwardFailedText();
    } catch (...) {
        refusal = forwardFailedText();
    }
    if (!self || self->_disposed) co_return;
    if (!refusal.isEmpty()) {
        // Refused before any send: the selection stays for another try.
        self->tell(context, refusal);
        co_return;
    }
    // Once forward returns without throwing, the selection is spent, and the notice built from the
    // result tells how it went.
    self->_selected.clear();
    self->notifyChanged();
    self->tell(context, KavelinMessageForwardService::notice(result));
}

Task<void> KavelinMatureMessageActionsController::notifyTyping(QString channel, QString conversationId,
                                                               QList<KavelinWorkspaceMessage> messages) {
    // Walks back from the end of the list to the last message that is not outbound and has an
    // external id. With inbound a (external id), inbound b (none) and outbound c, both c and b are
    // passed over and a's id is sent. If no message qualifies, nothing is sent.
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
        if (actions_controller::isOutbound(*it)) continue;
        if (it->externalMessageId().value_or(QString()).isEmpty()) continue;
        // The workspace message id goes, not the provider's.
        co_await _typing.notify(channel, conversationId, it->id, _environment.workspaceId);
        co_return;
    }
}

void KavelinMatureMessageActionsController::composerTextChanged(const QString &channel, const QString &conversationId,
                                                                const QString &text,
                                                                const QList<KavelinWorkspaceMessage> &messages) {
    if (_disposed) return;
    // Text of spaces alone counts as empty and resets the typing state instead of announcing it.
    if (text.trimmed().isEmpty()) {
        resetTyping(conversationId);
        return;
    }
    // Not awaited, so typing in the composer does not wait for the network. notifyTyping takes its
    // arguments by value, which lets it outlast the references given here.
    actions_controller::quietly(notifyTyping(channel, conversationId, messages));
}

} // namespace kavelin::message_actions
