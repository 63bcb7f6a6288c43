/*
 * Turns the backend's answer about one conversation into a reply flag with a change signal. The
 * selection sync builds a key from the selected row and calls load when that key changes; load
 * answers from memory or starts run, which awaits the backend and files the result under the key
 * it was asked for. The serial stored per key decides which answer is accepted, and the current
 * key decides whether it reaches the flag.
 */
#include "inbox_screen/kavelin_mature_reply_capability.h"

#include "inbox_screen/kavelin_mature_workspace_controller.h"

#include "runtime/diagnostics/debug_log.h"

#include <QPointer>
#include <QStringList>

namespace kavelin::mature_workspace {

KavelinMatureReplyCapability::KavelinMatureReplyCapability(Load load, QString workspaceId, QObject *parent)
    : KavelinMatureReplyCapability(std::move(load), std::move(workspaceId), Clock::shared(), parent) {}

// The clock is held by address, so it must outlive this object.
KavelinMatureReplyCapability::KavelinMatureReplyCapability(Load load, QString workspaceId, Clock &clock, QObject *parent)
    : QObject(parent), _load(std::move(load)), _workspaceId(std::move(workspaceId)), _clock(&clock) {}

KavelinMatureReplyCapability::~KavelinMatureReplyCapability() { dispose(); }

// Emits even when the value is unchanged, so a listener may be told false twice in a row.
void KavelinMatureReplyCapability::set(bool canReply) {
    _canReply = canReply;
    emit changed();
}

Task<void> KavelinMatureReplyCapability::load(std::optional<QString> conversationId, QString owner, bool fresh) {
    const quint64 serial = _serial.next();
    _conversationId = conversationId;
    _key = conversationId ? *conversationId + QLatin1Char('|') + owner : QString();
    const auto none = []() -> Task<void> { co_return; };
    if (_disposed) return none();
    if (!conversationId || !_load) {
        set(false);
        return none();
    }
    // The comparison is strict: an answer stored at second 10 is reused at second 39 and asked for
    // again at second 40.
    const auto known = _known.constFind(_key);
    if (!fresh && known != _known.cend() && _clock->now().micros() - known->atMicros < kKnownForMicros) {
        debuglog::write(QStringLiteral("[ReplyCapability]"), QStringLiteral("known"), {{QStringLiteral("conversation"), *conversationId}});
        set(known->canReply);
        return none();
    }
    set(false);
    // Already asked for this conversation and owner: that answer will do.
    if (!fresh && _asking.contains(_key)) return none();
    // Recorded before run starts, because run drops an answer whose serial differs from this
    // entry. A fresh question overwrites the serial, which makes the older one in flight stale.
    _asking.insert(_key, serial);
    return run(this, _load, _workspaceId, *conversationId, _key, serial);
}

// Static and fed by value, so the coroutine keeps its own copies if the object is destroyed while
// it waits.
Task<void> KavelinMatureReplyCapability::run(QPointer<KavelinMatureReplyCapability> self, Load load, QString workspaceId,
                                             QString conversationId, QString key, quint64 serial) {
    std::optional<KavelinActionCapabilities> answer;
    try {
        answer = co_await load(workspaceId, conversationId);
    } catch (...) {
        answer.reset();
    }
    // A screen that went away, or a newer question for the same conversation, drops this answer.
    if (!self || self->_disposed || self->_asking.value(key) != serial) co_return;
    self->_asking.remove(key);
    // A failure is not stored, so it does not count as a known answer on the next visit.
    if (answer) self->_known.insert(key, Known{answer->canReply, self->_clock->now().micros()});
    // Kept for a later visit; shown only while its conversation is the one selected.
    const bool shown = self->_key == key;
    debuglog::write(QStringLiteral("[ReplyCapability]"), QStringLiteral("answer"),
                    {{QStringLiteral("conversation"), conversationId},
                     {QStringLiteral("shown"), shown ? QStringLiteral("true") : QStringLiteral("false")},
                     {QStringLiteral("can_reply"), answer && answer->canReply ? QStringLiteral("true") : QStringLiteral("false")}});
    if (shown) self->set(answer && answer->canReply);
}

void KavelinMatureReplyCapability::dispose() {
    _disposed = true;
    _serial.invalidate();
    _known.clear();
    _asking.clear();
}

void KavelinMatureReplySelectionSync::sync(const KavelinMatureWorkspaceController &controller,
                                           KavelinMatureReplyCapability &capability) {
    const std::optional<KavelinWorkspaceInboxItem> selected = controller.selectedItem();
    std::optional<QString> key;
    QString owner;
    if (selected) {
        const KavelinWorkspaceConversationFields &c = selected->conversation.fields();
        owner = QStringList{c.channel, c.assignedToMemberId.value_or(QString()),
                            c.isAssignedToMe ? QStringLiteral("true") : QStringLiteral("false")}
                    .join(QLatin1Char('|'));
        key = c.id + QLatin1Char('|') + owner;
    }
    // Both sides start empty, so a first sync without a selection asks nothing and the flag keeps
    // its initial false.
    if (key == _lastKey) return;
    _lastKey = key;
    Task<void> loading =
        capability.load(selected ? std::optional<QString>(selected->conversation->id) : std::nullopt, owner);
    Q_UNUSED(loading);
}

} // namespace kavelin::mature_workspace
