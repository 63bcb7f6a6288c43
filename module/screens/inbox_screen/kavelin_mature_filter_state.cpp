/*
 * Holds one workspace's inbox filters, keeps them in the preferences store, and turns them into a
 * backend query, two identities and a filter over loaded rows. A setter takes remoteIdentity
 * before it changes a field and hands it to notify, which emits remoteChanged only when that
 * identity moved, then changed. The observer listens to changed: a local filter only publishes the
 * rows again, while a remote one also plans a reload after a settle delay. Assignment, labels and
 * the local filter stay out of the remote identity because the projection applies them to rows
 * already loaded.
 */
#include "inbox_screen/kavelin_mature_filter_state.h"

#include "inbox_screen/kavelin_mature_dataset_transition.h"
#include "inbox_screen/kavelin_mature_inbox_failure.h"
#include "support_inbox/support_inbox_date_filter.h"
#include "inbox_rules/kavelin_inbox_channel.h"
#include "plugin_api/preferences_store.h"
#include "runtime/json/json.h"
#include "runtime/json/json_document.h"
#include "workspace_inbox/kavelin_workspace_inbox_errors.h"

#include <QSet>
#include <QUrl>

namespace kavelin::mature_workspace {

namespace mature_filter_state {

// The texts restore accepts from the store for the local filter; anything else becomes the
// fallback. The two lists below do the same for assignment and status.
const QStringList &localFilterValues() {
    static const QStringList values = {QStringLiteral("all"), QStringLiteral("unread"), QStringLiteral("unassigned")};
    return values;
}
const QStringList &assignmentValues() {
    static const QStringList values = {QStringLiteral("all"), QStringLiteral("assigned_to_me"),
                                       QStringLiteral("not_assigned_to_me"), QStringLiteral("assigned"),
                                       QStringLiteral("unassigned")};
    return values;
}
const QStringList &statusValues() {
    static const QStringList values = {QStringLiteral("all"), QStringLiteral("open"), QStringLiteral("closed"),
                                       QStringLiteral("blacklist")};
    return values;
}

// Trims and lowers the stored text before the lookup, so " Closed " is read as "closed", while a
// text outside the list, or none at all, gives the fallback.
QString allowedOr(const std::optional<QString> &stored, const QStringList &allowed, const QString &fallback) {
    if (!stored) return fallback;
    const QString value = stored->trimmed().toLower();
    return allowed.contains(value) ? value : fallback;
}

// Lets restore tell a known preset key from an old or damaged one. The comparison is exact, with
// no trimming or change of case.
bool presetExists(const QString &key) {
    for (const message::SupportInboxDateFilter &preset : message::SupportInboxDateFilter::all())
        if (preset.key == key) return true;
    return false;
}

// Trims, drops empty ids and repeats, and keeps the first-seen order: " a", "b", "a", "" gives
// "a", "b". The order matters to setLabels, which takes the first id as the single label.
QStringList cleanLabels(const QStringList &ids) {
    QStringList clean;
    QSet<QString> seen;
    for (const QString &id : ids) {
        const QString trimmed = id.trimmed();
        if (trimmed.isEmpty() || seen.contains(trimmed)) continue;
        seen.insert(trimmed);
        clean << trimmed;
    }
    return clean;
}

// A list of texts is stored as its JSON text.
std::optional<QStringList> readLabelList(const std::optional<QString> &stored) {
    // No value means nothing usable was stored, which is different from an empty list: restore
    // falls back to the single label only in the first case.
    if (!stored) return std::nullopt;
    const json::DocumentResult parsed = json::readDocument(stored->toUtf8());
    if (!parsed.root().isArray()) return std::nullopt;
    QStringList ids;
    // Entries that are not texts are skipped, and the rest of the list is still used.
    for (const json::View entry : parsed.root().items())
        if (entry.isString()) ids << entry.string();
    return ids;
}

// Percent-encoding keeps the separators of listIdentity out of the values: "a|b" becomes "a%7Cb",
// so a value cannot pass for the start of another part.
QString identityPart(const QString &name, const QString &value) {
    return name + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value.trimmed()));
}

} // namespace mature_filter_state

// Gives the channel name the filters work with: "norvane" is folded into "webvisitor", other names
// stay as the normaliser returns them, and a text it does not know gives none.
std::optional<QString> kavelinMatureFilterChannel(const QString &channel) {
    const std::optional<QString> normalized = message::normalizeKavelinChannel(channel);
    if (!normalized) return std::nullopt;
    if (*normalized == QLatin1String("norvane")) return QStringLiteral("webvisitor");
    return normalized;
}

// Without a store the filters live in memory only: the save methods do nothing and restore leaves
// the fields as they are.
KavelinMatureFilterState::KavelinMatureFilterState(QString workspaceId, QObject *parent)
    : KavelinMatureFilterState(std::move(workspaceId), nullptr, nullptr, parent) {}

KavelinMatureFilterState::KavelinMatureFilterState(QString workspaceId, std::shared_ptr<PreferencesStore> store,
                                                   Clock *clock, QObject *parent)
    : QObject(parent), _workspaceId(std::move(workspaceId)), _store(std::move(store)), _clock(clock) {}

// The workspace id is part of the key, so each workspace keeps its own filters: for workspace "w1"
// the status is stored under "kavelin.mature.w1.status".
QString KavelinMatureFilterState::preferenceKey(const QString &key) const {
    return QStringLiteral("kavelin.mature.") + _workspaceId + QLatin1Char('.') + key;
}

// An absent text removes the stored key, so restore later finds nothing there instead of an empty
// text.
void KavelinMatureFilterState::save(const QString &key, const std::optional<QString> &text) const {
    if (!_store) return;
    if (text) _store->setString(preferenceKey(key), *text);
    else _store->remove(preferenceKey(key));
}

void KavelinMatureFilterState::saveBool(const QString &key, bool value) const {
    if (_store) _store->setBool(preferenceKey(key), value);
}

// Writes both forms of the label choice. An empty choice removes "label_id" but stores "label_ids"
// as an empty array, which restore reads as "no labels" without looking at the single label.
void KavelinMatureFilterState::saveLabels() const {
    save(QStringLiteral("label_id"), _labelId);
    if (!_store) return;
    Json list = Json::array();
    for (const QString &id : _labelIds) list.push_back(id);
    _store->setString(preferenceKey(QStringLiteral("label_ids")), QString::fromUtf8(json::dump(list)));
}

bool KavelinMatureFilterState::globalSearchReady() const { return KavelinMatureSearchPolicy::ready(_search); }

// Callers must take the identity before they touch a field, otherwise the comparison sees no
// difference and remoteChanged is missed. It is emitted first, so its listeners run before those
// of changed.
void KavelinMatureFilterState::notify(const QString &remoteBefore) {
    if (remoteIdentity() != remoteBefore) emit remoteChanged();
    emit changed();
}

// Loads the stored filters, replacing unusable values with defaults. Both signals are emitted even
// when nothing was stored or no store exists, so listeners can count on them after each restore.
// The search text is not stored and is left alone.
void KavelinMatureFilterState::restore() {
    using namespace mature_filter_state;
    if (_store) {
        const PreferencesStore &store = *_store;
        _searchVisible = store.getBool(preferenceKey(QStringLiteral("search_visible"))).value_or(false);
        _localFilter = allowedOr(store.getString(preferenceKey(QStringLiteral("local_filter"))), localFilterValues(),
                                 QStringLiteral("all"));
        _assignment = allowedOr(store.getString(preferenceKey(QStringLiteral("assignment"))), assignmentValues(),
                                QStringLiteral("all"));
        // Keeps the pair consistent: a local filter of "unassigned" forces the same assignment,
        // whatever was stored for it.
        if (_localFilter == QLatin1String("unassigned")) _assignment = QStringLiteral("unassigned");
        _status = allowedOr(store.getString(preferenceKey(QStringLiteral("status"))), statusValues(), QStringLiteral("open"));
        const std::optional<QString> storedChannel = store.getString(preferenceKey(QStringLiteral("channel")));
        _channel = QStringLiteral("all");
        if (storedChannel) {
            const std::optional<QString> channel = kavelinMatureFilterChannel(*storedChannel);
            _channel = channel.value_or(QStringLiteral("all"));
            // An alias the normaliser keeps ("wa") stays as stored; "norvane" or an unknown text is
            // written back as what it became.
            if (message::normalizeKavelinChannel(*storedChannel) != std::optional<QString>(_channel)) save(QStringLiteral("channel"), _channel);
        }
        const QString labelId = store.getString(preferenceKey(QStringLiteral("label_id"))).value_or(QString()).trimmed();
        _labelId = labelId.isEmpty() ? std::nullopt : std::optional<QString>(labelId);
        const std::optional<QStringList> labelIds = readLabelList(store.getString(preferenceKey(QStringLiteral("label_ids"))));
        // The list wins when it was readable, even if empty. Otherwise a lone "label_id" becomes a
        // list of one.
        _labelIds = labelIds ? *labelIds : (_labelId ? QStringList{*_labelId} : QStringList{});
        _sortOldestFirst = store.getBool(preferenceKey(QStringLiteral("sort_oldest"))).value_or(false);
        const QString date = store.getString(preferenceKey(QStringLiteral("date_filter"))).value_or(QString());
        _datePreset = presetExists(date) ? date : QString::fromLatin1(kDefaultDatePreset);
        _tintMode = message::teamInboxAssignmentTintModeFromKey(store.getString(preferenceKey(QStringLiteral("tint_mode"))));
    }
    // Keeps the channel as it was at restore, apart from later changes made by setChannel.
    _restoredChannel = _channel;
    emit remoteChanged();
    emit changed();
}

// Ignores a channel the normaliser does not know. The comparison uses the mapped name, so choosing
// "norvane" while "webvisitor" is set changes nothing.
void KavelinMatureFilterState::setChannel(const QString &channel) {
    const std::optional<QString> normalized = kavelinMatureFilterChannel(channel);
    if (!normalized || *normalized == _channel) return;
    const QString before = remoteIdentity();
    _channel = *normalized;
    save(QStringLiteral("channel"), _channel);
    notify(before);
}

// Has no test for an equal value: setting the same status again still saves and emits changed, but
// not remoteChanged.
void KavelinMatureFilterState::setStatus(const QString &status) {
    const QString before = remoteIdentity();
    _status = status;
    save(QStringLiteral("status"), _status);
    notify(before);
}

void KavelinMatureFilterState::setAssignment(const QString &assignment) {
    const QString before = remoteIdentity();
    // In toQuery and in the matcher a local filter of "unassigned" overrides the assignment, so it
    // has to be lifted first or the new choice would have no effect.
    if (_localFilter == QLatin1String("unassigned")) {
        _localFilter = QStringLiteral("all");
        save(QStringLiteral("local_filter"), _localFilter);
    }
    _assignment = assignment;
    save(QStringLiteral("assignment"), _assignment);
    notify(before);
}

// Moves the local filter and the assignment together. Choosing "unassigned" sets both; going from
// there to "unread" puts the assignment back to "all", so the list shows unread conversations of
// everyone. An assignment chosen separately, such as "assigned_to_me", survives a switch between
// "all" and "unread".
void KavelinMatureFilterState::setLocalFilter(const QString &filter) {
    const QString before = remoteIdentity();
    if (filter == QLatin1String("unassigned")) {
        _assignment = QStringLiteral("unassigned");
        save(QStringLiteral("assignment"), _assignment);
    } else if (_localFilter == QLatin1String("unassigned") && _assignment == QLatin1String("unassigned")) {
        _assignment = QStringLiteral("all");
        save(QStringLiteral("assignment"), _assignment);
    }
    _localFilter = filter;
    save(QStringLiteral("local_filter"), _localFilter);
    notify(before);
}

// The text is kept in memory only. Adding a trailing space emits changed but not remoteChanged,
// since the remote identity uses the trimmed text.
void KavelinMatureFilterState::setSearch(const QString &search) {
    if (search == _search) return;
    const QString before = remoteIdentity();
    _search = search;
    notify(before);
}

// The first cleaned id also becomes the single label, so both fields are set or empty together.
// Labels are not in the remote identity, so this leads to a new projection and no reload.
void KavelinMatureFilterState::setLabels(const QStringList &ids) {
    const QString before = remoteIdentity();
    _labelIds = mature_filter_state::cleanLabels(ids);
    _labelId = _labelIds.isEmpty() ? std::nullopt : std::optional<QString>(_labelIds.first());
    saveLabels();
    notify(before);
}

void KavelinMatureFilterState::setSort(bool oldestFirst) {
    if (oldestFirst == _sortOldestFirst) return;
    const QString before = remoteIdentity();
    _sortOldestFirst = oldestFirst;
    saveBool(QStringLiteral("sort_oldest"), _sortOldestFirst);
    notify(before);
}

void KavelinMatureFilterState::setDateFilter(const QString &presetKey) {
    const QString before = remoteIdentity();
    // Stores the key of the preset the lookup returned, not the argument, so the field holds the
    // key of a real preset.
    _datePreset = message::SupportInboxDateFilter::byKey(presetKey).key;
    save(QStringLiteral("date_filter"), _datePreset);
    notify(before);
}

// Compares parsed modes, so two texts that parse to the same mode count as no change. The tint is
// in neither identity.
void KavelinMatureFilterState::setTintMode(const QString &mode) {
    const message::TeamInboxAssignmentTintMode next = message::teamInboxAssignmentTintModeFromKey(mode);
    if (next == _tintMode) return;
    const QString before = remoteIdentity();
    _tintMode = next;
    save(QStringLiteral("tint_mode"), tintMode());
    notify(before);
}

void KavelinMatureFilterState::cycleTintMode() {
    using message::TeamInboxAssignmentTintMode;
    const QString before = remoteIdentity();
    // The cycle is all, solo, off, then all again.
    _tintMode = _tintMode == TeamInboxAssignmentTintMode::all    ? TeamInboxAssignmentTintMode::solo
                : _tintMode == TeamInboxAssignmentTintMode::solo ? TeamInboxAssignmentTintMode::off
                                                                 : TeamInboxAssignmentTintMode::all;
    save(QStringLiteral("tint_mode"), tintMode());
    notify(before);
}

// Hiding the field also clears the text. Otherwise an unseen search would go on overriding the
// other filters. If there was a text, the remote identity changes and the list is read again.
void KavelinMatureFilterState::toggleSearch() {
    const QString before = remoteIdentity();
    _searchVisible = !_searchVisible;
    if (!_searchVisible) _search.clear();
    saveBool(QStringLiteral("search_visible"), _searchVisible);
    notify(before);
}

// Not saved, so the flag lasts only as long as this object.
void KavelinMatureFilterState::toggleDebug() {
    const QString before = remoteIdentity();
    _debug = !_debug;
    notify(before);
}

// Lifts just the filters applied to loaded rows. Channel, status, sort, date and search stay, so
// the remote identity does not move and no reload follows.
void KavelinMatureFilterState::clearLocalViewportFilters() {
    const QString before = remoteIdentity();
    _localFilter = QStringLiteral("all");
    _assignment = QStringLiteral("all");
    _labelId.reset();
    _labelIds.clear();
    save(QStringLiteral("local_filter"), _localFilter);
    save(QStringLiteral("assignment"), _assignment);
    saveLabels();
    notify(before);
}

// Returns the filters to their defaults, with status "open" rather than "all". The tint mode and
// the debug flag are kept.
void KavelinMatureFilterState::reset() {
    const QString before = remoteIdentity();
    _search.clear();
    _searchVisible = false;
    _localFilter = QStringLiteral("all");
    _assignment = QStringLiteral("all");
    _status = QStringLiteral("open");
    _channel = QStringLiteral("all");
    _labelId.reset();
    _labelIds.clear();
    _sortOldestFirst = false;
    _datePreset = QString::fromLatin1(kDefaultDatePreset);
    // Listeners run before the store is written, so during these signals they must read the fields
    // and not the preferences.
    notify(before);
    saveBool(QStringLiteral("search_visible"), false);
    save(QStringLiteral("local_filter"), _localFilter);
    save(QStringLiteral("assignment"), _assignment);
    save(QStringLiteral("status"), _status);
    save(QStringLiteral("channel"), _channel);
    saveLabels();
    saveBool(QStringLiteral("sort_oldest"), false);
    save(QStringLiteral("date_filter"), _datePreset);
}

// Widens the filters in memory so that they do not hide a conversation. Nothing is saved and no
// signal is emitted: the stored filters return with the next restore, and the caller has to start
// any refresh. Search, sort and date stay as they are.
void KavelinMatureFilterState::focusConversation() {
    _status = QStringLiteral("all");
    _assignment = QStringLiteral("all");
    _localFilter = QStringLiteral("all");
    _channel = QStringLiteral("all");
    _labelId.reset();
    _labelIds.clear();
}

// Builds the backend query. The two flags let a caller leave out labels or the assignment and
// unread filters, for instance to filter loaded rows itself. Throws when the channel cannot be
// normalised, but a search returns before that test.
KavelinWorkspaceInboxQuery KavelinMatureFilterState::toQuery(bool includeLabels, bool includeLocalViewportFilters,
                                                             std::optional<Instant> now) const {
    KavelinWorkspaceInboxQuery query;
    const QString search = _search.trimmed();
    if (!search.isEmpty()) {
        // A global search ignores every other filter.
        query.status = QStringLiteral("all");
        query.search = search;
        return query;
    }
    const std::optional<QString> channel = kavelinMatureFilterChannel(_channel);
    if (!channel) throw workspace_inbox::KavelinWorkspaceStateError(mature_codes::channelFilterInvalid);
    query.channel = *channel;
    const QString status = _status.trimmed().toLower();
    const bool blacklist = status == QLatin1String("blacklist") || status == QLatin1String("blacklisted");
    // Blacklisted conversations are listed without a date range, whatever preset is chosen. The
    // "all" preset leaves both ends of the range unset.
    const message::SupportInboxDateFilter &preset =
        message::SupportInboxDateFilter::byKey(blacklist ? QStringLiteral("all") : _datePreset);
    if (preset.key != QLatin1String("all")) {
        // Relative presets need a present moment: the caller's if given, then this object's clock,
        // then the shared one.
        const Instant at = now ? *now : (_clock ? _clock->now() : Clock::shared().now());
        const KavelinResolvedRange range = preset.resolve(at);
        query.from = range.start;
        query.to = range.end;
    }
    if (includeLocalViewportFilters) {
        query.assignment = _localFilter == QLatin1String("unassigned") ? QStringLiteral("unassigned") : _assignment;
        query.unreadOnly = _localFilter == QLatin1String("unread");
    }
    if (includeLabels) {
        query.labelId = _labelId;
        query.labelIds = _labelIds;
    }
    // A blank status is read as "open"; any other text is passed on as it stands.
    query.status = _status.trimmed().isEmpty() ? QStringLiteral("open") : _status;
    query.search = _search;
    query.sortOldestFirst = _sortOldestFirst;
    return query;
}

// Names what the backend has to be asked again for. With a search the other filters are left out,
// because toQuery ignores them too: changing the status during a search causes no reload. A JSON
// array keeps neighbouring values apart whatever characters they contain.
QString KavelinMatureFilterState::remoteIdentity() const {
    Json parts = Json::array();
    parts.push_back(_workspaceId);
    const QString search = _search.trimmed();
    if (!search.isEmpty()) {
        parts.push_back("search");
        parts.push_back(search);
    } else {
        parts.push_back(_channel);
        parts.push_back(_status);
        parts.push_back(_sortOldestFirst);
        parts.push_back(_datePreset);
    }
    return QString::fromUtf8(json::dump(parts));
}

// Merges the single label with the list, drops repeats and sorts, so choosing "b" then "a" gives
// the same result, and the same list identity, as "a" then "b".
QStringList KavelinMatureFilterState::selectedLabelIds() const {
    QStringList ids;
    if (_labelId) ids << *_labelId;
    ids << _labelIds;
    QStringList clean = mature_filter_state::cleanLabels(ids);
    clean.sort();
    return clean;
}

// Names the exact list on show, so unlike remoteIdentity it includes the local filters and keeps
// all parts during a search. The search is lowered here: "Anna" and "anna" share one list identity
// although their remote identities differ.
QString KavelinMatureFilterState::listIdentity() const {
    using mature_filter_state::identityPart;
    return QStringList{identityPart(QStringLiteral("workspace"), _workspaceId),
                       identityPart(QStringLiteral("channel"), _channel),
                       identityPart(QStringLiteral("local"), _localFilter),
                       identityPart(QStringLiteral("assignment"), _assignment),
                       identityPart(QStringLiteral("status"), _status),
                       identityPart(QStringLiteral("labels"), selectedLabelIds().join(QLatin1Char(','))),
                       identityPart(QStringLiteral("sort"), _sortOldestFirst ? QStringLiteral("oldest") : QStringLiteral("newest")),
                       identityPart(QStringLiteral("date"), _datePreset),
                       identityPart(QStringLiteral("search"), _search.trimmed().toLower())}
        .join(QLatin1Char('|'));
}

// A global search turns the local filters off, so its results are not narrowed by choices made
// before it.
bool KavelinMatureFilterState::localViewportFilterActive() const {
    if (globalSearchActive()) return false;
    return _localFilter != QLatin1String("all") || _assignment.trimmed().toLower() != QLatin1String("all") ||
           !selectedLabelIds().isEmpty();
}

namespace mature_local_filters {

// The local filters read once, so the projection of thousands of rows allocates nothing per row.
struct Matcher {
    // An assignment text that matches none of the known keys stays at "any" and hides no row.
    enum class Assignment { any, mine, notMine, assigned, unassigned };
    bool unreadOnly = false;
    Assignment assignment = Assignment::any;
    QStringList wanted;

    explicit Matcher(const KavelinMatureFilterState &filters) {
        unreadOnly = filters.localFilter() == QLatin1String("unread");
        // The local filter "unassigned" wins over the assignment, as it does in toQuery.
        const QString key = filters.localFilter() == QLatin1String("unassigned") ? QStringLiteral("unassigned")
                                                                                  : filters.assignment().trimmed().toLower();
        if (key == QLatin1String("assigned_to_me")) assignment = Assignment::mine;
        else if (key == QLatin1String("not_assigned_to_me")) assignment = Assignment::notMine;
        else if (key == QLatin1String("assigned")) assignment = Assignment::assigned;
        else if (key == QLatin1String("unassigned")) assignment = Assignment::unassigned;
        wanted = filters.selectedLabelIds();
    }

    // A blank id counts as no assignee. The view is trimmed instead of the string, which avoids a
    // copy for each row.
    static bool hasText(const std::optional<QString> &value) { return value && !QStringView(*value).trimmed().isEmpty(); }

    // The three tests are joined by "and", while the wanted labels are joined by "or": with labels
    // "a" and "b" chosen, a row carrying only "b" passes, provided it also meets the unread and
    // assignment filters.
    bool matches(const KavelinWorkspaceConversation &conversation) const {
        if (unreadOnly && conversation->unreadCount < 1) return false;
        if (assignment != Assignment::any) {
            if (assignment == Assignment::mine && !conversation->isAssignedToMe) return false;
            if (assignment == Assignment::notMine && conversation->isAssignedToMe) return false;
            if (assignment == Assignment::assigned || assignment == Assignment::unassigned) {
                // One id with text among the three is enough to count as assigned. A row with only
                // a profile id passes "assigned" and fails "unassigned".
                const bool assigned = hasText(conversation->assignedToMemberId) || hasText(conversation->assignedAgentId) ||
                                      hasText(conversation->assignedProfileId);
                if (assigned != (assignment == Assignment::assigned)) return false;
            }
        }
        if (wanted.isEmpty()) return true;
        for (const auto &label : conversation->labels)
            if (label.id && wanted.contains(QStringView(*label.id).trimmed())) return true;
        return false;
    }
};

} // namespace mature_local_filters

// Builds a matcher for each call, which suits a single row. For a whole list use the projection
// below, which builds it once.
bool kavelinMatureMatchesLocalFilters(const KavelinWorkspaceConversation &conversation,
                                      const KavelinMatureFilterState &filters) {
    return mature_local_filters::Matcher(filters).matches(conversation);
}

QList<KavelinWorkspaceInboxItem> kavelinMatureProjectLocalFilters(const QList<KavelinWorkspaceInboxItem> &rows,
                                                                 const KavelinMatureFilterState &filters) {
    // With no local filter active the rows are returned as they are, without a pass over them.
    // Otherwise the matching rows keep their order.
    if (!filters.localViewportFilterActive()) return rows;
    const mature_local_filters::Matcher matcher(filters);
    QList<KavelinWorkspaceInboxItem> visible;
    visible.reserve(rows.size());
    for (const KavelinWorkspaceInboxItem &row : rows)
        if (matcher.matches(row.conversation)) visible.append(row);
    return visible;
}

// Keeps a reference to the filters and uses it again in the destructor, so the filters must
// outlive the observer.
KavelinMatureFilterObserver::KavelinMatureFilterObserver(KavelinMatureFilterState &filters, Callbacks callbacks,
                                                         Clock &clock, QObject *parent)
    : QObject(parent), _filters(filters), _callbacks(std::move(callbacks)), _clock(clock) {}

KavelinMatureFilterObserver::~KavelinMatureFilterObserver() { dispose(); }

void KavelinMatureFilterObserver::start() {
    if (_started) return;
    _started = true;
    // The identity is taken before connecting, so the first change is compared with the state at
    // start. Filters restored earlier do not trigger a reload.
    _remoteIdentity = _filters.remoteIdentity();
    connect(&_filters, &KavelinMatureFilterState::changed, this, &KavelinMatureFilterObserver::onChanged);
}

// Drops a reload still waiting and stops listening. It can be called more than once, and start may
// follow it with a fresh identity.
void KavelinMatureFilterObserver::dispose() {
    _started = false;
    _settle.cancel();
    disconnect(&_filters, nullptr, this, nullptr);
}

void KavelinMatureFilterObserver::onChanged() {
    if (!_started) return;
    const QString identity = _filters.remoteIdentity();
    // A local change leaves a waiting reload untouched, so an earlier remote change is still read.
    if (identity == _remoteIdentity) {
        if (_callbacks.publish) _callbacks.publish();
        return;
    }
    // Stored before the callbacks run, so a filter changed from inside one of them is compared
    // with the new identity.
    _remoteIdentity = identity;
    if (_callbacks.onRemoteChange) _callbacks.onRemoteChange();
    if (_callbacks.publish) _callbacks.publish();
    // Each remote change restarts the delay. Typing "a", "ab", "abc" quickly calls onRemoteChange
    // and publish three times but reload once, after the last change has rested for kSettleMs.
    _settle.cancel();
    QPointer<KavelinMatureFilterObserver> self(this);
    _settle = _clock.singleShot(millis(kSettleMs), [self]() {
        // The timer may fire when the observer is gone or stopped, so both are tested before the
        // callback is used.
        if (self && self->_started && self->_callbacks.reload) self->_callbacks.reload();
    });
}

// Counts loaded conversations per channel, each id once. Rows c1 on channel A, c1 on channel B and
// c2 on channel A give A a count of 2, as the first usable row of an id decides.
QHash<QString, int> kavelinLoadedChannelBreakdown(const QList<KavelinWorkspaceInboxItem> &rows) {
    QHash<QString, QString> channelById;
    for (const KavelinWorkspaceInboxItem &row : rows) {
        const QString id = row.conversation->id.trimmed();
        if (id.isEmpty() || channelById.contains(id)) continue;
        const std::optional<QString> channel = message::normalizeKavelinChannel(row.conversation->channel);
        // A row without a concrete channel is skipped before its id is recorded, so a later row of
        // the same conversation can still supply one.
        if (!channel || *channel == QLatin1String("all")) continue;
        channelById.insert(id, *channel);
    }
    QHash<QString, int> counts;
    for (const QString &channel : channelById) ++counts[channel];
    return counts;
}

} // namespace kavelin::mature_workspace
