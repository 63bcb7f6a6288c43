/*
 * Holds the filter values of one conversation list and tells its listeners how far a change
 * reaches. A setter ignores an equal value, stores a new one and passes through notify, which
 * separates changes that need a backend read from changes that affect just the loaded rows.
 * toQuery turns the values into a request, while remoteIdentity and listIdentity turn them into
 * normalised texts that can be compared. reset uses those texts to decide what to announce.
 */
#include "mature_workspace/kavelin_mature_filter_state.h"

#include "mature_workspace/kavelin_mature_inbox_failure.h"
#include "message/team_inbox/models/kavelin_inbox_channel.h"
#include "workspace_inbox/kavelin_workspace_inbox_errors.h"

namespace kavelin::mature_workspace {

KavelinMatureFilterState::KavelinMatureFilterState(QString workspaceId, QObject *parent)
    : QObject(parent), _workspaceId(std::move(workspaceId)) {}

// For a remote change both signals go out, remoteChanged first, so a listener connected to both is
// called twice for one change.
void KavelinMatureFilterState::notify(bool remote) {
    if (remote) emit remoteChanged();
    emit changed();
}

void KavelinMatureFilterState::setChannel(const QString &channel) {
    if (channel == _channel) return;
    _channel = channel;
    notify(true);
}

void KavelinMatureFilterState::setStatus(const QString &status) {
    if (status == _status) return;
    _status = status;
    notify(true);
}

void KavelinMatureFilterState::setAssignment(const QString &assignment) {
    if (assignment == _assignment) return;
    _assignment = assignment;
    notify(false);
}

void KavelinMatureFilterState::setSearch(const QString &search) {
    if (search == _search) return;
    // The raw text is kept, but the backend receives the trimmed one. Going from "abc" to "abc "
    // therefore emits changed alone, with no new remote read.
    const bool remote = search.trimmed() != _search.trimmed();
    _search = search;
    notify(remote);
}

void KavelinMatureFilterState::setLabelIds(const QStringList &labelIds) {
    if (labelIds == _labelIds) return;
    _labelIds = labelIds;
    notify(false);
}

void KavelinMatureFilterState::setUnreadOnly(bool unreadOnly) {
    if (unreadOnly == _unreadOnly) return;
    _unreadOnly = unreadOnly;
    notify(false);
}

void KavelinMatureFilterState::setSortOldestFirst(bool oldestFirst) {
    if (oldestFirst == _sortOldestFirst) return;
    _sortOldestFirst = oldestFirst;
    notify(true);
}

void KavelinMatureFilterState::setTintMode(const QString &mode) {
    if (mode == _tintMode) return;
    _tintMode = mode;
    notify(false);
}

// The identities are taken before the fields are overwritten, so the whole reset causes one
// notification at most. If unread-only was the sole filter set, the remote identity stays equal
// and just changed is emitted. The tint mode is left alone.
void KavelinMatureFilterState::reset() {
    const QString before = listIdentity();
    const QString remoteBefore = remoteIdentity();
    _channel = QStringLiteral("all");
    _status = QStringLiteral("open");
    _assignment = QStringLiteral("all");
    _search.clear();
    _labelIds.clear();
    _unreadOnly = false;
    _sortOldestFirst = false;
    if (listIdentity() != before) notify(remoteIdentity() != remoteBefore);
}

// Search text and sort order stay as they were, so the next toQuery still carries them.
void KavelinMatureFilterState::focusConversation() {
    _status = QStringLiteral("all");
    _assignment = QStringLiteral("all");
    _channel = QStringLiteral("all");
    _labelIds.clear();
    _unreadOnly = false;
}

KavelinWorkspaceInboxQuery KavelinMatureFilterState::toQuery(bool includeLabels, bool includeLocalViewportFilters) const {
    const std::optional<QString> channel = message::normalizeKavelinChannel(_channel);
    if (!channel) throw KavelinWorkspaceStateError(mature_codes::channelFilterInvalid);
    KavelinWorkspaceInboxQuery query;
    query.channel = *channel;
    // A blank status falls back to "open", and " Closed " is sent as "closed".
    query.status = _status.trimmed().isEmpty() ? QStringLiteral("open") : _status.trimmed().toLower();
    query.search = _search.trimmed();
    query.sortOldestFirst = _sortOldestFirst;
    if (includeLabels) query.labelIds = _labelIds;
    if (includeLocalViewportFilters) {
        query.assignment = _assignment;
        query.unreadOnly = _unreadOnly;
    }
    return query;
}

QString KavelinMatureFilterState::remoteIdentity() const {
    // Workspace "W1" with default filters and the search " Foo " gives "w1|all|open|foo|newest".
    return QStringList{_workspaceId.trimmed().toLower(), _channel.trimmed().toLower(), _status.trimmed().toLower(),
                       _search.trimmed().toLower(), _sortOldestFirst ? QStringLiteral("oldest") : QStringLiteral("newest")}
        .join(QLatin1Char('|'));
}

QString KavelinMatureFilterState::listIdentity() const {
    // A copy is sorted so that the order of selection does not matter: labels b,a and a,b give the
    // same identity.
    QStringList labels = _labelIds;
    labels.sort();
    return QStringList{remoteIdentity(), _assignment.trimmed().toLower(), labels.join(QLatin1Char(',')),
                       _unreadOnly ? QStringLiteral("unread") : QStringLiteral("any")}
        .join(QLatin1Char('|'));
}

bool KavelinMatureFilterState::localViewportFilterActive() const {
    return _assignment.trimmed().toLower() != QLatin1String("all") || !_labelIds.isEmpty() || _unreadOnly;
}

} // namespace kavelin::mature_workspace
