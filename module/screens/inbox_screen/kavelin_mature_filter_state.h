#pragma once

#include "inbox_rules/team_inbox_assignment_tint_mode.h"
#include "runtime/clock/clock.h"
#include "workspace_inbox/kavelin_workspace_inbox_item.h"
#include "workspace_inbox/kavelin_workspace_inbox_query.h"

#include <QHash>
#include <QList>

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class PreferencesStore;

namespace kavelin::mature_workspace {

using namespace kavelin::workspace_inbox;

// The list filters of one inbox screen, kept per workspace in the preferences store under
// "kavelin.mature.<workspace>.<key>". Remote filters (channel, status, sort, date preset, or the
// search text) decide the backend's window; the local ones (local filter, assignment, labels)
// narrow the loaded rows on screen. Every setter emits `changed` (and `remoteChanged` too when
// the remote part changed) and saves its key at once; a failed write is not reported.
class KavelinMatureFilterState final : public QObject {
    Q_OBJECT
public:
    // No date range until an agent picks one: the whole list, as the list showed before presets.
    static constexpr const char *kDefaultDatePreset = "all";

    // `store`: none keeps the filters in memory only. `clock`: the time relative date presets are
    // resolved at (none: the root's).
    explicit KavelinMatureFilterState(QString workspaceId, QObject *parent = nullptr);
    KavelinMatureFilterState(QString workspaceId, std::shared_ptr<PreferencesStore> store, Clock *clock = nullptr,
                             QObject *parent = nullptr);

    const QString &workspaceId() const { return _workspaceId; }
    const QString &channel() const { return _channel; }
    const QString &status() const { return _status; }
    const QString &assignment() const { return _assignment; }
    const QString &search() const { return _search; }
    // "all", "unread" or "unassigned".
    const QString &localFilter() const { return _localFilter; }
    const std::optional<QString> &labelId() const { return _labelId; }
    const QStringList &labelIds() const { return _labelIds; }
    bool unreadOnly() const { return _localFilter == QLatin1String("unread"); }
    bool sortOldestFirst() const { return _sortOldestFirst; }
    const QString &datePreset() const { return _datePreset; }
    bool searchVisible() const { return _searchVisible; }
    bool debug() const { return _debug; }
    message::TeamInboxAssignmentTintMode tintModeValue() const { return _tintMode; }
    // The tint mode's name: "all", "solo" or "off".
    QString tintMode() const { return message::teamInboxAssignmentTintModeName(_tintMode); }
    // The channel the filters were restored with (before any change of this session).
    const QString &restoredChannel() const { return _restoredChannel; }
    bool globalSearchActive() const { return !_search.trimmed().isEmpty(); }
    // The search policy accepts the text (2 characters, or 3 digits for a phone-like text).
    bool globalSearchReady() const;

    // Reads every stored key (values outside their allowed set fall back to the defaults) and
    // notifies once.
    void restore();

    void setChannel(const QString &channel);
    void setStatus(const QString &status);
    void setAssignment(const QString &assignment);
    void setLocalFilter(const QString &filter);
    void setSearch(const QString &search);
    // Trimmed, without empty ids and duplicates (first kept); the first one is also the label id.
    void setLabels(const QStringList &ids);
    void setLabelIds(const QStringList &ids) { setLabels(ids); }
    // Clears the label selection.
    void setLabel() { setLabels({}); }
    void setUnreadOnly(bool unreadOnly) { setLocalFilter(unreadOnly ? QStringLiteral("unread") : QStringLiteral("all")); }
    void setSort(bool oldestFirst);
    void setSortOldestFirst(bool oldestFirst) { setSort(oldestFirst); }
    void setDateFilter(const QString &presetKey);
    void setTintMode(const QString &mode);
    void cycleTintMode();
    void toggleSearch();
    void toggleDebug();
    void clearLocalViewportFilters();
    // Every filter back to its default; the tint mode and the debug flag stay.
    void reset();
    // The focus on one conversation: status, assignment, local filter and channel to "all",
    // labels cleared, written without notification nor saving (the caller's load follows).
    void focusConversation();

    // The backend query. While a search is active, only the search. Throws
    // KavelinWorkspaceStateError("KAVELIN_CHANNEL_FILTER_INVALID") for an unknown channel.
    KavelinWorkspaceInboxQuery toQuery(bool includeLabels = false, bool includeLocalViewportFilters = false,
                                       std::optional<Instant> now = std::nullopt) const;
    // A text that changes exactly when the remote part of the filters changes.
    QString remoteIdentity() const;
    // Every filter of the list, "workspace=…|channel=…|local=…|assignment=…|status=…|labels=…|
    // sort=…|date=…|search=…".
    QString listIdentity() const;
    // The label ids the list is narrowed to: the label id and the list, trimmed, distinct, sorted.
    QStringList selectedLabelIds() const;
    bool localViewportFilterActive() const;

    // The preference key of one filter of this workspace.
    QString preferenceKey(const QString &key) const;

signals:
    void changed();
    void remoteChanged();

private:
    void notify(const QString &remoteBefore);
    void save(const QString &key, const std::optional<QString> &text) const;
    void saveBool(const QString &key, bool value) const;
    void saveLabels() const;

    QString _workspaceId;
    std::shared_ptr<PreferencesStore> _store;
    Clock *_clock = nullptr;
    bool _searchVisible = false;
    bool _debug = false;
    QString _search;
    QString _localFilter = QStringLiteral("all");
    QString _assignment = QStringLiteral("all");
    QString _status = QStringLiteral("open");
    QString _channel = QStringLiteral("all");
    std::optional<QString> _labelId;
    QStringList _labelIds;
    bool _sortOldestFirst = false;
    QString _datePreset = QString::fromLatin1(kDefaultDatePreset);
    message::TeamInboxAssignmentTintMode _tintMode = message::TeamInboxAssignmentTintMode::all;
    QString _restoredChannel = QStringLiteral("all");
};

// The channel rule of the filters: the normaliser's answer, "norvane" read as "webvisitor";
// none for a value it does not know.
std::optional<QString> kavelinMatureFilterChannel(const QString &channel);

// Watches the filter state: a change of the local part only redraws (`publish`); a change of the
// remote part calls `onRemoteChange` and `publish` at once and `reload` 180 ms after the last one.
class KavelinMatureFilterObserver final : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kSettleMs = 180;
    struct Callbacks {
        std::function<void()> publish;
        std::function<void()> onRemoteChange;
        std::function<void()> reload;
    };
    KavelinMatureFilterObserver(KavelinMatureFilterState &filters, Callbacks callbacks, Clock &clock,
                                QObject *parent = nullptr);
    ~KavelinMatureFilterObserver() override;
    void start();
    void dispose();
    bool started() const { return _started; }

private:
    void onChanged();
    KavelinMatureFilterState &_filters;
    Callbacks _callbacks;
    Clock &_clock;
    QString _remoteIdentity;
    Timer _settle;
    bool _started = false;
};

// The local part of the filters on one row: local filter, assignment, labels.
bool kavelinMatureMatchesLocalFilters(const KavelinWorkspaceConversation &conversation,
                                      const KavelinMatureFilterState &filters);
// The loaded rows the local part keeps, in their order (all of them while it is not active).
QList<KavelinWorkspaceInboxItem> kavelinMatureProjectLocalFilters(const QList<KavelinWorkspaceInboxItem> &rows,
                                                                 const KavelinMatureFilterState &filters);

// Channel key → number of loaded conversations of that channel (each id counted once).
QHash<QString, int> kavelinLoadedChannelBreakdown(const QList<KavelinWorkspaceInboxItem> &rows);

} // namespace kavelin::mature_workspace
