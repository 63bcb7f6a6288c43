/*
 * Filters a conversation down to the messages the user has not hidden, hides more of them through
 * the server, and sends rate-limited typing signals. A load fixes the scope (workspace,
 * conversation and user) and raises a generation number; its answer is applied only while that
 * generation and user still hold, and filtering and hiding then work within that scope. The parts
 * that wait on the network are static and share ownership of the state, so a late answer finds
 * valid memory even after its owner is gone.
 */
#include "message_actions/kavelin_personal_message_visibility.h"

#include <algorithm>

namespace kavelin::message_actions {

namespace personal_visibility {

// Brings ids of different JSON types to the string form that message ids are compared in. Integers
// are tried before general numbers because the default double formatting keeps six significant
// digits: 12345678 would become "1.23457e+07" and match nothing.
QString itemText(json::View item) {
    if (item.isString()) return item.string();
    if (const std::optional<std::int64_t> whole = item.integer()) return QString::number(*whole);
    if (item.isNumber()) return QString::number(item.number());
    if (item.isBool()) return item.boolean() ? QStringLiteral("true") : QStringLiteral("false");
    return QString::fromUtf8(json::dump(item));
}

} // namespace personal_visibility

Task<QSet<QString>> KavelinMessageDeletionRepository::listHidden(QString conversationId, QString workspaceId) const {
    const Json params{{"p_workspace_id", workspaceId.toStdString()}, {"p_conversation_id", conversationId.toStdString()}};
    const supabase::Answer reply = co_await _backend.rpc(QString(), QStringLiteral("kavelin_message_hidden_ids_v1"), params,
                                              KavelinMessageActionBackend::kDeletionTimeoutMicros);
    const json::View answer = reply.value;
    const json::View ids = answer["hidden_message_ids"];
    if (!answer.isObject() || !ids.isArray())
        throw KavelinMessageActionError(QStringLiteral("KAVELIN_MESSAGE_DELETION_LIST_INVALID"));
    QSet<QString> hidden;
    // Repeated ids in the answer collapse in the set.
    for (const json::View item : ids.items()) hidden.insert(personal_visibility::itemText(item));
    co_return hidden;
}

// Returning without a throw is what the caller takes as the server's confirmation.
Task<void> KavelinMessageDeletionRepository::hide(QString conversationId, QString messageId, QString workspaceId) const {
    const Json params{{"p_workspace_id", workspaceId.toStdString()},
                      {"p_conversation_id", conversationId.toStdString()},
                      {"p_message_id", messageId.toStdString()}};
    const supabase::Answer reply = co_await _backend.rpc(QString(), QStringLiteral("kavelin_message_delete_for_me_v1"), params,
                                              KavelinMessageActionBackend::kDeletionTimeoutMicros);
    const json::View answer = reply.value;
    if (!answer["hidden"].boolean())
        throw KavelinMessageActionError(QStringLiteral("KAVELIN_MESSAGE_DELETION_NOT_CONFIRMED"));
}

KavelinPersonalMessageVisibility::KavelinPersonalMessageVisibility(KavelinMessageDeletionRepository repository, Owner owner)
    : _repository(repository), _owner(std::make_shared<const Owner>(std::move(owner))) {}

// Coroutines under way keep the state alive beyond this object, so it has to be marked disposed
// for them to stop.
KavelinPersonalMessageVisibility::~KavelinPersonalMessageVisibility() { dispose(); }

// Compares the user recorded at load with the one signed in now, asked afresh at each call. After
// loading as "u1", a switch to "u2" makes this false, and nothing is visible until the next load.
// Without an actorKey callback it is always false.
bool KavelinPersonalMessageVisibility::actorCurrent(const State &state, const Owner &owner) {
    return !state.disposed && owner.actorKey && state.actorKey == owner.actorKey();
}

bool KavelinPersonalMessageVisibility::isReady() const { return _state->ready && actorCurrent(*_state, *_owner); }

void KavelinPersonalMessageVisibility::dispose() {
    // Answers still under way find another generation and change nothing; the sets stay.
    _state->disposed = true;
    ++_state->generation;
    _state->ready = false;
}

Task<void> KavelinPersonalMessageVisibility::load(QString workspaceId, QString conversationId) {
    State &state = *_state;
    if (state.disposed) co_return;
    // Must be computed before the fields below are overwritten with the new scope.
    const bool sameScope =
        workspaceId == state.workspaceId && conversationId == state.conversationId && actorCurrent(state, *_owner);
    // Makes overlapping loads safe to finish in either order: if the first holds 1 and the second
    // 2, the first answer sees 2 in the state and is dropped.
    const quint64 generation = ++state.generation;
    state.workspaceId = workspaceId;
    state.conversationId = conversationId;
    state.actorKey = _owner->actorKey ? _owner->actorKey() : QString();
    // A reload of the same scope keeps the hidden ids and readiness, so the messages stay on
    // screen while the list is refreshed. Another scope starts empty and not ready.
    if (!sameScope) {
        state.hidden.clear();
        state.pending.clear();
        state.ready = false;
    }
    state.error.reset();
    if (_owner->notify) _owner->notify();
    co_await runLoad(_state, _owner, _repository, generation);
}

Task<void> KavelinPersonalMessageVisibility::runLoad(std::shared_ptr<State> state, std::shared_ptr<const Owner> owner,
                                                      KavelinMessageDeletionRepository repository, quint64 generation) {
    // Stays empty when the read fails, which is how the code after the try tells failure from an
    // empty list.
    std::optional<QSet<QString>> ids;
    try {
        ids = co_await repository.listHidden(state->conversationId, state->workspaceId);
    } catch (...) {
    }
    if (state->generation != generation || !actorCurrent(*state, *owner)) co_return;
    if (ids) {
        // United rather than replaced: a message hidden while this list was under way may be
        // missing from the answer, and replacing the set would bring it back on screen.
        state->hidden.unite(*ids);
        state->ready = true;
    } else {
        // Readiness is left as it was. A failed reload keeps filtering with the ids already known,
        // while a failed first load keeps everything out of view.
        state->error = QStringLiteral("KAVELIN_PERSONAL_MESSAGE_VISIBILITY_UNAVAILABLE");
    }
    if (owner->notify) owner->notify();
}

QList<KavelinWorkspaceMessage> KavelinPersonalMessageVisibility::visible(const QList<KavelinWorkspaceMessage> &messages) const {
    // An empty result can mean "not known yet" as well as "all hidden"; isReady() tells them
    // apart.
    if (!isReady()) return {};
    const State &state = *_state;
    const auto shows = [&state](const KavelinWorkspaceMessage &message) {
        // A message without a workspace id is compared as an empty one, so it shows only if the
        // loaded workspace id is empty too.
        return message.workspaceId.value_or(QString()) == state.workspaceId && message.conversationId == state.conversationId &&
               !state.hidden.contains(message.id);
    };
    // Nothing to leave out: the list itself, still shared with its holder, so the timeline
    // can take older pages without copying every message it already has.
    const auto firstLeftOut = std::find_if_not(messages.cbegin(), messages.cend(), shows);
    if (firstLeftOut == messages.cend()) return messages;
    QList<KavelinWorkspaceMessage> shown;
    shown.reserve(messages.size());
    // Messages before the first one left out already passed the test. For a, b, c, d with b
    // hidden, a is copied untested, b is skipped, and c and d are tested.
    for (auto it = messages.cbegin(); it != firstLeftOut; ++it) shown.append(*it);
    for (auto it = firstLeftOut + 1; it != messages.cend(); ++it)
        if (shows(*it)) shown.append(*it);
    return shown;
}

Task<bool> KavelinPersonalMessageVisibility::hide(KavelinWorkspaceMessage message) {
    const State &state = *_state;
    // A message of another scope is an error, whereas the cases below are quiet refusals that send
    // nothing.
    if (!isReady() || message.workspaceId.value_or(QString()) != state.workspaceId ||
        message.conversationId != state.conversationId)
        throw KavelinMessageActionError(QStringLiteral("KAVELIN_MESSAGE_DELETION_SCOPE_MISMATCH"));
    if (message.id.isEmpty() || message.isMasked()) co_return false;
    // The pending set stops a second request for the same message while the first is unanswered.
    if (state.hidden.contains(message.id) || state.pending.contains(message.id)) co_return false;
    co_return co_await runHide(_state, _owner, _repository, std::move(message));
}

Task<bool> KavelinPersonalMessageVisibility::runHide(std::shared_ptr<State> state, std::shared_ptr<const Owner> owner,
                                                      KavelinMessageDeletionRepository repository,
                                                      KavelinWorkspaceMessage message) {
    state->pending.insert(message.id);
    // Copied because another load may rewrite these fields during the await; the copies show
    // afterwards whether the scope is still the one the request was made for.
    const QString workspaceId = state->workspaceId, conversationId = state->conversationId, actor = state->actorKey;
    const auto stillCurrent = [&]() {
        return actorCurrent(*state, *owner) && state->workspaceId == workspaceId &&
               state->conversationId == conversationId && state->actorKey == actor;
    };
    try {
        co_await repository.hide(conversationId, message.id, workspaceId);
    } catch (...) {
        // A load of another scope empties the pending set itself, so the mark is removed here only
        // while the scope holds.
        if (stillCurrent()) state->pending.remove(message.id);
        throw;
    }
    // The server has confirmed the hide, but the screen has moved on, so local state and caches
    // are left alone.
    if (!stillCurrent()) co_return false;
    // Inserted before the callbacks so that a redraw they trigger already leaves the message out.
    // The pending mark goes last; until then both sets refuse a repeat.
    state->hidden.insert(message.id);
    if (owner->clearCaches) owner->clearCaches(workspaceId);
    if (owner->notify) owner->notify();
    state->pending.remove(message.id);
    co_return true;
}

KavelinWhatsappTypingNotifier::KavelinWhatsappTypingNotifier(KavelinMessageActionBackend backend) : _backend(backend) {}

// Forgets only the time of the last signal. One still in flight goes on blocking the next.
void KavelinWhatsappTypingNotifier::reset(const QString &conversationId) { _state->lastSent.remove(conversationId); }

Task<void> KavelinWhatsappTypingNotifier::notify(QString channel, QString conversationId, QString sourceMessageId,
                                                 QString workspaceId) {
    if (channel.trimmed().toLower() != QLatin1String("whatsapp") || sourceMessageId.trimmed().isEmpty()) co_return;
    const qint64 now = _backend.clock().monotonicMicros();
    const auto last = _state->lastSent.constFind(conversationId);
    // With a signal recorded at 10 s, a call at 14 s is dropped and one at 15 s passes, since
    // exactly five seconds is no longer below the interval. The monotonic clock keeps changes of
    // the wall clock out of this.
    if (last != _state->lastSent.constEnd() && now - *last < kIntervalMicros) co_return;
    // One signal at a time per conversation: marked before the call.
    if (_state->inFlight.contains(conversationId)) co_return;
    const Json body{{"operation", "typing"},
                    {"workspace_id", workspaceId.toStdString()},
                    {"conversation_id", conversationId.toStdString()},
                    {"source_message_id", sourceMessageId.toStdString()}};
    co_await send(_state, _backend, conversationId, body);
}

Task<void> KavelinWhatsappTypingNotifier::send(std::shared_ptr<State> state, KavelinMessageActionBackend backend,
                                               QString conversationId, Json body) {
    state->inFlight.insert(conversationId);
    try {
        co_await backend.whatsapp(body, QStringLiteral("KAVELIN_WHATSAPP_TYPING_FAILED"));
    } catch (...) {
        // Without this removal a failure would block the conversation's typing signals for good.
        state->inFlight.remove(conversationId);
        throw;
    }
    state->inFlight.remove(conversationId);
    // The time is taken after the answer, so the interval runs from completion, not from the call.
    state->lastSent.insert(conversationId, backend.clock().monotonicMicros());
}

} // namespace kavelin::message_actions
