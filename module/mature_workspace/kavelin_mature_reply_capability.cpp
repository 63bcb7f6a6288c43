/*
 * Tracks whether the selected conversation may be replied to, by asking an asynchronous loader.
 * The selection sync calls load() when the selection's key changes; load() resets the answer to no
 * and starts run(), which publishes the result through set() only if its serial is still the
 * latest.
 */
#include "mature_workspace/kavelin_mature_reply_capability.h"

#include "mature_workspace/kavelin_mature_workspace_controller.h"

#include <QPointer>
#include <QStringList>

namespace kavelin::mature_workspace {

KavelinMatureReplyCapability::KavelinMatureReplyCapability(Load load, QString workspaceId, QObject *parent)
    : QObject(parent), _load(std::move(load)), _workspaceId(std::move(workspaceId)) {}

KavelinMatureReplyCapability::~KavelinMatureReplyCapability() { dispose(); }

void KavelinMatureReplyCapability::set(bool canReply) {
    _canReply = canReply;
    emit changed();
}

Task<void> KavelinMatureReplyCapability::load(std::optional<QString> conversationId) {
    // Taken even when no conversation is given, so that clearing the selection also makes an
    // answer still on its way stale.
    const quint64 serial = _serial.next();
    _conversationId = conversationId;
    // Drops the previous conversation's permission at once, so it does not stay in force while the
    // new answer loads.
    if (!_disposed) set(false);
    if (_disposed || !conversationId || !_load) return []() -> Task<void> { co_return; }();
    return run(this, _load, _workspaceId, *conversationId, serial);
}

// The loader and ids are taken by value and the object through a QPointer, so the wait can outlast
// the object.
Task<void> KavelinMatureReplyCapability::run(QPointer<KavelinMatureReplyCapability> self, Load load, QString workspaceId,
                                             QString conversationId, quint64 serial) {
    std::optional<KavelinActionCapabilities> answer;
    try {
        answer = co_await load(workspaceId, conversationId);
    } catch (...) {
        // A failed load counts as no answer, which set() below receives as false.
        answer.reset();
    }
    // A newer request, or a screen that went away, drops this answer.
    if (!self || self->_disposed || !self->_serial.isCurrent(serial)) co_return;
    self->set(answer && answer->canReply);
}

void KavelinMatureReplyCapability::dispose() {
    _disposed = true;
    _serial.invalidate();
}

void KavelinMatureReplySelectionSync::sync(const KavelinMatureWorkspaceController &controller,
                                           KavelinMatureReplyCapability &capability) {
    const std::optional<KavelinWorkspaceInboxItem> selected = controller.selectedItem();
    std::optional<QString> key;
    if (selected) {
        const KavelinWorkspaceConversationFields &c = selected->conversation.fields();
        // Channel and assignment are part of the key, so a reassignment asks again although the
        // conversation is the same. An unassigned conversation c1 on channel x gives
        // "c1|x||false".
        key = QStringList{c.id, c.channel, c.assignedToMemberId.value_or(QString()),
                          c.isAssignedToMe ? QStringLiteral("true") : QStringLiteral("false")}
                  .join(QLatin1Char('|'));
    }
    if (key == _lastKey) return;
    _lastKey = key;
    Task<void> loading = capability.load(selected ? std::optional<QString>(selected->conversation->id) : std::nullopt);
    Q_UNUSED(loading);
}

} // namespace kavelin::mature_workspace
