#pragma once

#include "workspace_inbox/kavelin_workspace_inbox_query.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

namespace kavelin::mature_workspace {

using namespace kavelin::workspace_inbox;

// The list filters of one inbox screen. Remote filters (channel, status, search, sort, dates) are
// sent to the backend; assignment, labels and unread-only narrow the loaded rows on screen.
// Every setter that changes a value emits `changed` (or `remoteChanged` too for a remote filter).
class KavelinMatureFilterState final : public QObject {
    Q_OBJECT
public:
    explicit KavelinMatureFilterState(QString workspaceId, QObject *parent = nullptr);

    const QString &workspaceId() const { return _workspaceId; }
    const QString &channel() const { return _channel; }
    const QString &status() const { return _status; }
    const QString &assignment() const { return _assignment; }
    const QString &search() const { return _search; }
    const QStringList &labelIds() const { return _labelIds; }
    bool unreadOnly() const { return _unreadOnly; }
    bool sortOldestFirst() const { return _sortOldestFirst; }
    // How rows are tinted with their agent colour: "all", "solo" or "off".
    const QString &tintMode() const { return _tintMode; }
    // The channel the filters were restored with (before any change of this session).
    const QString &restoredChannel() const { return _restoredChannel; }

    void setChannel(const QString &channel);
    void setStatus(const QString &status);
    void setAssignment(const QString &assignment);
    void setSearch(const QString &search);
    void setLabelIds(const QStringList &labelIds);
    void setUnreadOnly(bool unreadOnly);
    void setSortOldestFirst(bool oldestFirst);
    void setTintMode(const QString &mode);
    // Every filter back to its default: all channels, open, any assignment, no label, no search.
    void reset();
    // The focus on one conversation: status, assignment and channel to "all", labels cleared,
    // written without any notification (the caller's load follows).
    void focusConversation();

    // The backend query. Labels, assignment and unread-only are local unless asked for. Throws
    // KavelinWorkspaceStateError("KAVELIN_CHANNEL_FILTER_INVALID") for an unknown channel.
    KavelinWorkspaceInboxQuery toQuery(bool includeLabels = false, bool includeLocalViewportFilters = false) const;
    // A text that changes exactly when a filter applied by the backend changes.
    QString remoteIdentity() const;
    // The text that identifies every filter of the list (remote and local).
    QString listIdentity() const;
    bool localViewportFilterActive() const;

signals:
    void changed();
    void remoteChanged();

private:
    void notify(bool remote);

    QString _workspaceId;
    QString _channel = QStringLiteral("all");
    QString _status = QStringLiteral("open");
    QString _assignment = QStringLiteral("all");
    QString _search;
    QStringList _labelIds;
    bool _unreadOnly = false;
    bool _sortOldestFirst = false;
    QString _tintMode = QStringLiteral("all");
    QString _restoredChannel = QStringLiteral("all");
};

} // namespace kavelin::mature_workspace
