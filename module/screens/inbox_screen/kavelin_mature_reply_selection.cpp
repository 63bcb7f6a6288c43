/*
 * Holds the one message chosen for a reply and decides whether it may still be quoted. Configuring
 * sets the scope and a lookup of shown messages; select then takes a snapshot, and canSend tests
 * that snapshot again against the current scope and list. Two counters carry the state: the
 * generation moves with the scope, the revision with each choice made or dropped. A snapshot
 * carries both, so one held during a send can be recognised as stale.
 */
#include "inbox_screen/kavelin_mature_reply_selection.h"

#include "workspace_inbox/kavelin_workspace_message_quote_lookup.h"

#include <QRegularExpression>
#include <QWidget>

namespace kavelin::mature_workspace {

std::optional<QString> canonicalKavelinReplyId(const QString &text) {
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    // Trimming and lower-casing come first because the pattern accepts lower case alone. An id
    // whose third group is 41d3 and fourth 9a0c passes; with 71d3 as the third group it gives
    // none.
    const QString id = text.trimmed().toLower();
    if (!uuid.match(id).hasMatch()) return std::nullopt;
    return id;
}

KavelinMatureReplySelection::KavelinMatureReplySelection(QObject *parent) : QObject(parent) {
    // maybeOf searches by this very name, so the two must change together.
    setObjectName(QStringLiteral("kavelin-mature-reply-selection"));
}

void KavelinMatureReplySelection::configure(const QString &workspaceId, const QString &conversationId,
                                            const QString &channel, const QString &sessionKey, bool canReply,
                                            const QList<KavelinWorkspaceMessage> &messages) {
    struct Held {
        QList<KavelinWorkspaceMessage> messages;
        QHash<QString, qsizetype> index; // lower-case id to its position
    };
    // Shared by the lookup and its copies, which keeps the messages alive behind the pointers it
    // returns. Those pointers must not be kept past the lookup's replacement.
    auto held = std::make_shared<Held>();
    held->messages = messages;
    held->index.reserve(messages.size());
    // Inserting an id again overwrites its position, so the last of several duplicates is found.
    for (qsizetype i = 0; i < messages.size(); ++i) held->index.insert(messages[i].id.toLower(), i);
    configureShown(workspaceId, conversationId, channel, sessionKey, canReply,
                   [held](const QString &lowerCaseId) -> const KavelinWorkspaceMessage * {
                       const auto found = held->index.constFind(lowerCaseId);
                       return found == held->index.constEnd() ? nullptr : &held->messages[*found];
                   });
}

void KavelinMatureReplySelection::configureShown(const QString &workspaceId, const QString &conversationId,
                                                 const QString &channel, const QString &sessionKey, bool canReply,
                                                 ShownMessages shown) {
    if (_disposed) return;
    const QString key = workspaceId + QLatin1Char('|') + conversationId + QLatin1Char('|') + channel + QLatin1Char('|') +
                        sessionKey;
    // The key is compared as given, before trimming or lower-casing, so a change of letter case in
    // the workspace id also counts as a new scope.
    const bool scopeChanged = key != _scopeKey || canReply != _canReply;
    _scopeKey = key;
    _workspaceId = workspaceId.trimmed().toLower();
    _conversationId = conversationId;
    _channel = channel.trimmed().toLower();
    _canReply = canReply;
    _shown = std::move(shown);
    if (scopeChanged) ++_scopeGeneration;
    // Must follow the assignments above, since canSend reads the new scope and the new lookup.
    if (_current && (scopeChanged || !canSend(*_current))) {
        _current.reset();
        ++_revision;
    }
}

bool KavelinMatureReplySelection::canSelect(const KavelinWorkspaceMessage &message) const {
    if (_disposed || !_canReply || _channel != QLatin1String("whatsapp")) return false;
    if (message.workspaceId.value_or(QString()).trimmed().toLower() != _workspaceId) return false;
    if (message.conversationId != _conversationId) return false;
    const KavelinWorkspaceMessage *shown = _shown ? _shown(message.id.toLower()) : nullptr;
    // The lookup ignores letter case, so the exact id is compared here: a message whose id differs
    // from the shown one in case is refused.
    if (!shown || shown->id != message.id) return false;
    if (message.channel.trimmed().toLower() != QLatin1String("whatsapp")) return false;
    // select dereferences the canonical id without a test and relies on this check.
    if (!canonicalKavelinReplyId(message.id)) return false;
    if (message.externalMessageId().value_or(QString()).trimmed().isEmpty()) return false;
    if (!message.confidentialProjection.workspaceMatches || message.isMasked()) return false;
    const QString type = message.type.toLower();
    if (type == QLatin1String("system") || type == QLatin1String("confidential_hidden") || type == QLatin1String("deleted"))
        return false;
    if (message.senderKind.value_or(QString()).toLower() == QLatin1String("system")) return false;
    static const QStringList unsent{QStringLiteral("queued"), QStringLiteral("sending"), QStringLiteral("pending"),
                                    QStringLiteral("failed"), QStringLiteral("error")};
    // A message without a status passes, as the empty string is not in the list.
    if (unsent.contains(message.status.value_or(QString()).toLower())) return false;
    const KavelinWorkspaceMessageMetadata &meta = message.metadata;
    if (meta.otherFlag("kavelin_optimistic") || meta.otherFlag("deleted") || meta.otherHolds("deleted_at")) return false;
    return true;
}

bool KavelinMatureReplySelection::select(const KavelinWorkspaceMessage &message) {
    if (!canSelect(message)) return false;
    // Raised before the snapshot is built, so the snapshot carries the new number. Choosing the
    // same message again also gives a new revision.
    ++_revision;
    _current = KavelinMatureReplySnapshot{*canonicalKavelinReplyId(message.id), workspaceQuotedMessagePreview(message),
                                          _scopeGeneration, _revision};
    emit changed();
    return true;
}

bool KavelinMatureReplySelection::canSend(const KavelinMatureReplySnapshot &snapshot) const {
    const KavelinWorkspaceMessage *shown = _shown ? _shown(snapshot.replyToMessageId) : nullptr;
    // The generation is compared as well, so a snapshot from an earlier scope fails even if its
    // message is shown again.
    return shown && snapshot.scopeGeneration == _scopeGeneration && canSelect(*shown);
}

void KavelinMatureReplySelection::clearIfMatches(const KavelinMatureReplySnapshot &snapshot) {
    // If revision 6 was sent and 7 chosen meanwhile, the numbers differ and 7 stays.
    if (_current && _current->scopeGeneration == snapshot.scopeGeneration &&
        _current->selectionRevision == snapshot.selectionRevision)
        cancel();
}

void KavelinMatureReplySelection::cancel() {
    // Without a choice neither the revision nor the signal moves.
    if (!_current) return;
    _current.reset();
    ++_revision;
    if (!_disposed) emit changed();
}

// Emits nothing and leaves the revision alone; afterwards canSelect refuses and configuring does
// nothing. Dropping the lookup also releases the messages it holds.
void KavelinMatureReplySelection::dispose() {
    _disposed = true;
    _current.reset();
    _shown = nullptr;
}

KavelinMatureReplySelection *KavelinMatureReplySelection::maybeOf(const QWidget *widget) {
    // Starts at the widget itself and looks at direct children on each level, so the nearest
    // ancestor wins. The selection must therefore be an immediate child of its panel.
    for (const QWidget *w = widget; w; w = w->parentWidget())
        if (auto *selection = w->findChild<KavelinMatureReplySelection *>(QStringLiteral("kavelin-mature-reply-selection"),
                                                                          Qt::FindDirectChildrenOnly))
            return selection;
    return nullptr;
}

} // namespace kavelin::mature_workspace
