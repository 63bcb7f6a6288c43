/*
 * Finds and opens the next waiting conversation, and decides when a sent message should trigger
 * such a move. The controller's coroutines read the settings first, ask the repository for an id,
 * then store the outcome in `_links` and request a rebuild. The page can close or move on during
 * an await, so they hold a copy of `_alive` and test it, with isActive, before they touch the
 * controller again. `_links` is shared by these flows: its flags hold back repeated checks and
 * openings, and its next id is set only while hasNextActionable is true. The tracker is
 * independent of the controller and works only from message lists.
 */
#include "chat_page/chat_next_actionable.h"

#include "chat_models/delivery_status.h"
#include "chat_services/chat_backend_failure.h"
#include "support_inbox/support_remote_settings.h"
#include "agents/support_agent_repository.h"
#include "chat_header/kavelin_compact_header_controls.h"
#include "runtime/diagnostics/debug_log.h"

#include <algorithm>

namespace kavelin::message {

namespace next_actionable_detail {

// The mode strings are compared exactly with supportFifoMode; a value matching neither takes the
// general path of nextIdLookup and gets no move after a send.
const QString strictMode = QStringLiteral("strict");
const QString oldestOnlyMode = QStringLiteral("manual_oldest_button_only");

// Clears a flag of the links however the flow ends, while the controller lives.
struct ClearOnExit {
    std::shared_ptr<bool> alive;
    bool *flag;
    std::function<void()> changed;
    ~ClearOnExit() {
        if (!*alive) return;
        *flag = false;
        if (changed) changed();
    }
};

} // namespace next_actionable_detail

ChatUiNextActionableController::ChatUiNextActionableController(Dependencies dependencies) : _deps(std::move(dependencies)) {
    if (!_deps.clock) _deps.clock = &Clock::shared();
}

// Suspended coroutines own copies of this shared flag, so they can still read it once the
// controller's own members are gone.
ChatUiNextActionableController::~ChatUiNextActionableController() {
    *_alive = false;
}

// Only marks the controller inactive. A flow already waiting is not cancelled; it notices at its
// next isActive test.
void ChatUiNextActionableController::dispose() {
    _disposed = true;
}

// The text getters return references to function-local statics, which stay valid for callers that
// keep them.
const QString &ChatUiNextActionableController::sameTitle() {
    static const QString text = QStringLiteral("Déjà sur la prochaine conversation");
    return text;
}

const QString &ChatUiNextActionableController::sameMessage() {
    static const QString text = QStringLiteral(
        "Cette conversation reste la prochaine conversation chaude en attente. Terminez-la ou marquez-la comme faite avant "
        "de passer à la suivante.");
    return text;
}

const QString &ChatUiNextActionableController::emptyTitle() {
    static const QString text = QStringLiteral("File d’attente vide");
    return text;
}

const QString &ChatUiNextActionableController::emptyMessage() {
    static const QString text = QStringLiteral("Vous êtes à jour. Aucune conversation chaude en attente pour ce helper.");
    return text;
}

const QString &ChatUiNextActionableController::failurePrefix() {
    static const QString text = QStringLiteral("Ouverture de la prochaine conversation impossible : ");
    return text;
}

// Blank counts as absent: " 42 " gives "42" and "  " gives none. Ids are compared in this form, so
// stray spaces cannot make one conversation look like two.
std::optional<QString> ChatUiNextActionableController::normalizeId(const std::optional<QString> &text) {
    if (!text) return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

const QString &ChatUiNextActionableController::oldestActionLabel() {
    static const QString text = QStringLiteral("Ouvrir la prochaine conversation en attente");
    return text;
}

// The button is created without a parent, so the caller has to place it in a widget or delete it.
// While busy it gets no handler and is also disabled.
QWidget *ChatUiNextActionableController::buildOldestAction(bool busy, std::function<void()> onPressed) {
    KavelinCompactHeaderActionButton::Options options;
    options.tooltip = oldestActionLabel();
    options.icon = ConversationTileIcon::playNext;
    options.busy = busy;
    options.framed = true;
    options.controlId = QStringLiteral("chat_next_pending_button");
    if (!busy) options.onPressed = std::move(onPressed);
    auto *button = new KavelinCompactHeaderActionButton(options);
    button->setObjectName(QStringLiteral("chat_next_pending_button"));
    button->setAccessibleName(oldestActionLabel());
    button->setEnabled(!busy);
    return button;
}

void ChatUiNextActionableController::changed() {
    if (_deps.rebuild) _deps.rebuild();
}

void ChatUiNextActionableController::clearAvailability() {
    // With both flags down there is nothing to withdraw, and returning here spares a rebuild.
    if (!_links.hasNextActionable && !_links.checkingNextActionable) return;
    _links.hasNextActionable = false;
    _links.nextActionableConversationId.reset();
    _links.checkingNextActionable = false;
    changed();
}

// Leaves the time and id of the last check alone, so clearing does not bring the next check
// forward.
void ChatUiNextActionableController::clearNext() {
    if (!isActive()) return;
    _links.nextActionableConversationId.reset();
    _links.hasNextActionable = false;
    changed();
}

// Only answers whether a check is due; the caller starts it. Just the last checked id is
// remembered, so going from A to B and back to A makes A due at once, while staying on A waits
// until 30,000,000 microseconds have passed.
bool ChatUiNextActionableController::availabilityDue(const QString &conversationId) const {
    if (!isActive() || _links.checkingNextActionable || _links.openingNextActionable) return false;
    const QString id = conversationId.trimmed();
    if (id.isEmpty()) return false;
    if (id != _links.lastNextActionableCheckConversationId || !_links.lastNextActionableCheckAt) return true;
    return _deps.clock->now().microsSince(*_links.lastNextActionableCheckAt) >= checkSpacingMicros;
}

// The parameters are taken by value because the coroutine outlives the call's arguments. The
// answer is returned as the repository gave it and may be blank or the current conversation, so
// callers normalize and compare it.
Task<std::optional<QString>> ChatUiNextActionableController::nextIdLookup(QString mode, QString currentId) {
    std::shared_ptr<SupportAgentRepo> repo = _deps.repo;
    if (!repo) co_return std::nullopt;
    if (mode == next_actionable_detail::oldestOnlyMode) {
        Task<std::optional<QString>> oldest = repo->fetchOldestPendingConversationId();
        std::optional<QString> answer = co_await std::move(oldest);
        co_return answer;
    }
    Task<std::optional<QString>> next = repo->fetchNextActionableConversationId(currentId);
    std::optional<QString> answer = co_await std::move(next);
    // A blank answer counts as none, and the oldest pending conversation is then asked for
    // instead.
    if (normalizeId(answer)) co_return answer;
    Task<std::optional<QString>> oldest = repo->fetchOldestPendingConversationId();
    std::optional<QString> fallback = co_await std::move(oldest);
    co_return fallback;
}

Task<void> ChatUiNextActionableController::refreshNextActionableAvailability(QString currentConversationId,
                                                                             bool isKavelinInbox) {
    if (!isActive()) co_return;
    std::shared_ptr<bool> alive = _alive;
    Task<TeamInboxRuntimeSettings> reading = _deps.settings();
    const TeamInboxRuntimeSettings settings = co_await std::move(reading);
    if (!*alive || !isActive()) co_return;
    if (!isKavelinInbox || !settings.fifoHelperEnabled) {
        clearAvailability();
        co_return;
    }
    QString id = currentConversationId.trimmed();
    // A blank argument falls back to the conversation on screen; if that is blank too, there is
    // nothing to check against.
    if (id.isEmpty() && _deps.currentId) id = _deps.currentId().trimmed();
    if (id.isEmpty()) {
        clearAvailability();
        co_return;
    }
    // Stops a second check for the same id only; a check for another id may start while this one
    // waits.
    if (_links.checkingNextActionable && _links.lastNextActionableCheckConversationId == id) co_return;
    _links.checkingNextActionable = true;
    _links.lastNextActionableCheckConversationId = id;
    _links.nextActionableCheckConversationId = id;
    // Stamped before the lookup, so the 30 s spacing runs from the start of a check and not from
    // its answer.
    _links.lastNextActionableCheckAt = _deps.clock->now();
    changed();
    Task<std::optional<QString>> lookup = nextIdLookup(settings.supportFifoMode, id);
    const std::optional<QString> answer = co_await std::move(lookup);
    if (!*alive || !isActive()) co_return;
    const std::optional<QString> next = normalizeId(answer);
    // Without a currentId callback the checked id stands in for the shown one, so the answer is
    // accepted.
    const std::optional<QString> shown = normalizeId(_deps.currentId ? std::optional(_deps.currentId()) : std::optional(id));
    if (shown == std::optional(id)) {
        // The queue may name the conversation already open: for id A an answer of A offers
        // nothing, while B is offered.
        _links.hasNextActionable = next.has_value() && *next != id;
        _links.nextActionableConversationId = _links.hasNextActionable ? next : std::nullopt;
    } else {
        // The page moved on meanwhile: this answer is for another conversation.
        _links.hasNextActionable = false;
        _links.nextActionableConversationId.reset();
    }
    _links.checkingNextActionable = false;
    changed();
}

Task<bool> ChatUiNextActionableController::openNextActionable(QString currentId, bool showIfNone, bool showIfSame) {
    if (!isActive() || _links.openingNextActionable) co_return false;
    std::shared_ptr<bool> alive = _alive;
    Task<TeamInboxRuntimeSettings> reading = _deps.settings();
    const TeamInboxRuntimeSettings settings = co_await std::move(reading);
    if (!*alive || !isActive() || !settings.fifoHelperEnabled) co_return false;
    // Tested again because the flag is raised only after the settings arrive: two calls can both
    // pass the first test while waiting, and the later one has to stop here.
    if (_links.openingNextActionable) co_return false;
    _links.openingNextActionable = true;
    changed();
    // Declared outside the try block, so the flag stays up through the refresh and the failure
    // notice and drops when the coroutine ends.
    next_actionable_detail::ClearOnExit clear{alive, &_links.openingNextActionable, [this] { changed(); }};
    bool opened = false;
    std::exception_ptr failure;
    try {
        Task<std::optional<QString>> lookup = nextIdLookup(settings.supportFifoMode, currentId);
        const std::optional<QString> answer = co_await std::move(lookup);
        if (!*alive || !isActive()) co_return false;
        const std::optional<QString> next = normalizeId(answer);
        const std::optional<QString> current = normalizeId(currentId);
        // Needs both ids, so with a blank current id an answer counts as a different conversation.
        const bool same = next && current && *next == *current;
        _links.hasNextActionable = next.has_value() && !same;
        _links.nextActionableConversationId = _links.hasNextActionable ? next : std::nullopt;
        changed();
        if (next && same && showIfSame) {
            if (_deps.info) _deps.info(sameTitle(), sameMessage());
            Task<void> refresh = refreshNextActionableAvailability(*current);
            co_await std::move(refresh);
        } else if (next) {
            if (_deps.openConversation) {
                Task<bool> opening = _deps.openConversation(*next);
                co_await std::move(opening);
            }
            // Opening replaces the conversation on screen, and the controller may be gone by the
            // time it returns.
            if (*alive && isActive()) {
                Task<void> refresh = refreshNextActionableAvailability(*next);
                co_await std::move(refresh);
            }
            opened = true;
        } else if (showIfNone) {
            if (_deps.info) _deps.info(emptyTitle(), emptyMessage());
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The error is reported only while the page is still active; otherwise it is dropped and the
    // result is just false.
    if (failure && *alive && isActive() && _deps.failure)
        _deps.failure(failurePrefix() + sanitizeChatUiMessage(SupportAgentRepo::describeSupabaseError(failure), false));
    co_return failure ? false : opened;
}

// Handles the manual request in two stages: the guarded oldest-pending opening in the two named
// modes, then the general lookup if that opened nothing. Other modes, or a missing
// openOldestPending, go straight to the second stage.
Task<void> ChatUiNextActionableController::handleManualOldestSwitch(QString conversationId) {
    std::shared_ptr<bool> alive = _alive;
    Task<TeamInboxRuntimeSettings> reading = _deps.settings();
    const TeamInboxRuntimeSettings settings = co_await std::move(reading);
    if (!*alive || !isActive() || !settings.fifoHelperEnabled) co_return;
    const QString mode = settings.supportFifoMode;
    if ((mode == next_actionable_detail::strictMode || mode == next_actionable_detail::oldestOnlyMode) && _deps.openOldestPending) {
        bool opened = false;
        {
            // The inner scope matters: the guard has to lower the flag before openNextActionable
            // runs below, because that method returns at once while the flag is up.
            _links.openingNextActionable = true;
            changed();
            next_actionable_detail::ClearOnExit clear{alive, &_links.openingNextActionable, [this] { changed(); }};
            Task<bool> opening = _deps.openOldestPending();
            opened = co_await std::move(opening);
        }
        if (opened || !*alive) co_return;
    }
    // Both notices are switched on, so an empty queue or an unchanged conversation is reported to
    // the user.
    Task<bool> next = openNextActionable(conversationId, true, true);
    co_await std::move(next);
}

// Applies in strict mode to non-owners; without an isOwner callback the user is treated as a
// non-owner. Unlike openNextActionable it shows no notice when there is nowhere to move.
Task<void> ChatUiNextActionableController::promptNextOldestAfterSend(QString conversationId) {
    if (!isActive() || (_deps.isOwner && _deps.isOwner())) co_return;
    std::shared_ptr<bool> alive = _alive;
    std::shared_ptr<SupportAgentRepo> repo = _deps.repo;
    Task<TeamInboxRuntimeSettings> reading = _deps.settings();
    const TeamInboxRuntimeSettings settings = co_await std::move(reading);
    if (!*alive || !isActive() || !settings.fifoHelperEnabled || settings.supportFifoMode != next_actionable_detail::strictMode)
        co_return;
    const std::optional<QString> current = normalizeId(conversationId);
    if (!current || !repo) co_return;
    // Asks for the next conversation only, without the fallback to the oldest pending one that
    // nextIdLookup has.
    Task<std::optional<QString>> lookup = repo->fetchNextActionableConversationId(*current);
    const std::optional<QString> answer = co_await std::move(lookup);
    if (!*alive || !isActive()) co_return;
    const std::optional<QString> next = normalizeId(answer);
    const bool differs = next && *next != *current;
    _links.hasNextActionable = differs;
    _links.nextActionableConversationId = differs ? next : std::nullopt;
    changed();
    if (!differs) co_return;
    debuglog::writeLine(QStringLiteral("[NextActionable] post-send move conv=%1 next=%2").arg(*current, *next));
    if (_deps.openConversation) {
        Task<bool> opening = _deps.openConversation(*next);
        co_await std::move(opening);
    }
    if (!*alive || !isActive()) co_return;
    Task<void> refresh = refreshNextActionableAvailability(*next);
    co_await std::move(refresh);
}

// Gives up to two keys, the client id before the message id, so a message handled under one of
// them is still recognised when the other is added later.
QStringList ChatUiPostSendTracker::keysFor(const Message &message) {
    QStringList keys;
    if (message.clientMessageId() && !message.clientMessageId()->trimmed().isEmpty()) keys.append(*message.clientMessageId());
    if (!message.id().trimmed().isEmpty()) keys.append(message.id());
    return keys;
}

// Skips own messages that are uploading, in the outbox, queued, sending or failed. The list may be
// in any order; on equal timestamps the earlier entry wins.
std::optional<Message> ChatUiPostSendTracker::latestSentOutgoing(const QList<Message> &messages) {
    std::optional<Message> latest;
    for (const Message &message : messages) {
        if (!message.fromUser() || message.uploading() || message.isOutbox()) continue;
        const DeliveryStatus status = message.effectiveDeliveryStatus();
        if (status == DeliveryStatus::queued || status == DeliveryStatus::sending || status == DeliveryStatus::failed) continue;
        if (!latest || message.timestamp() > latest->timestamp()) latest = message;
    }
    return latest;
}

// Takes the newest own message whatever its delivery state, so one still being sent at this point
// will not prompt once it is confirmed.
void ChatUiPostSendTracker::seedHandledOutgoing(const QList<Message> &messages) {
    _seeded = true;
    std::optional<Message> newest;
    for (const Message &message : messages)
        if (message.fromUser() && (!newest || message.timestamp() > newest->timestamp())) newest = message;
    if (newest)
        for (const QString &key : keysFor(*newest)) _handled.insert(key);
}

bool ChatUiPostSendTracker::maybeHandlePostSendPrompt(bool strictMode, bool isOwner, const QList<Message> &messages,
                                                      const std::function<void()> &onPrompt) {
    if (promptInFlight || !strictMode || isOwner) return false;
    // Seeding repeats while nothing is handled. If the first list is empty and M1 appears later,
    // M1 is seeded and gives no prompt; a later M2 is the first that can.
    if (!_seeded || _handled.isEmpty()) seedHandledOutgoing(messages);
    const std::optional<Message> candidate = latestSentOutgoing(messages);
    // Messages older than the tracking start are history and never prompt; one stamped exactly at
    // the start still can.
    if (!candidate || candidate->timestamp() < _trackingStart) return false;
    const QStringList keys = keysFor(*candidate);
    for (const QString &key : keys)
        if (_handled.contains(key)) return false;
    // Recorded before the callback, so a nested call made from onPrompt finds the message handled
    // and does not prompt again.
    for (const QString &key : keys) _handled.insert(key);
    if (onPrompt) onPrompt();
    return true;
}

} // namespace kavelin::message
