/*
 * Tests a conversation against the list's filters, and uses that test to keep the list right while
 * a row is changed in a way that can be undone. KavelinMatureMutationState::update changes the row
 * in the controller's list; when the change takes it out of the filters, the row is removed and
 * its place, former state, filter key and selection are remembered. restore puts a former row
 * back, over the one still listed or at the remembered place, unless something newer stands in the
 * way. Both publish the controller once the list has changed.
 */
#include "inbox_screen/kavelin_mature_action_filters.h"

namespace kavelin::mature_workspace {

namespace mature_action_filters {

// One non-blank id among the three is enough; an id made of spaces counts as no owner.
bool hasAssignee(const KavelinWorkspaceConversation &conversation) {
    return !conversation->assignedToMemberId.value_or(QString()).trimmed().isEmpty() ||
           !conversation->assignedAgentId.value_or(QString()).trimmed().isEmpty() ||
           !conversation->assignedProfileId.value_or(QString()).trimmed().isEmpty();
}

} // namespace mature_action_filters

bool kavelinConversationMatchesActionFilters(const KavelinWorkspaceConversation &conversation,
                                             const KavelinWorkspaceInboxQuery &query, bool ignoreAssignment) {
    const bool barred = conversation->isBlacklisted || conversation->isBlocked;
    const QString status = query.status.trimmed().toLower();
    if (status == QLatin1String("blacklist")) {
        if (!barred) return false;
    } else {
        // Outside "blacklist" a barred conversation is out whatever else it matches. "closed"
        // keeps archived rows and "open" the others; a status with another value, or a blank one,
        // does not look at the archive flag.
        if (barred) return false;
        if (status == QLatin1String("closed") && !conversation->isArchived) return false;
        if (status == QLatin1String("open") && conversation->isArchived) return false;
    }
    if (query.unreadOnly && conversation->unreadCount <= 0) return false;
    if (!ignoreAssignment) {
        const QString assignment = query.assignment.trimmed().toLower();
        const bool assigned = mature_action_filters::hasAssignee(conversation);
        // Ownership comes from the ids for the first two values, but "assigned_to_me" relies on
        // the row's own flag, so that flag must be set before this test. Another value sets no
        // limit.
        if (assignment == QLatin1String("unassigned") && assigned) return false;
        if (assignment == QLatin1String("assigned") && !assigned) return false;
        if (assignment == QLatin1String("assigned_to_me") && !conversation->isAssignedToMe) return false;
    }
    QStringList wanted = query.effectiveLabelIds();
    // The single label id is a fallback, read only when the query yields no effective ids. One
    // shared label is enough: a filter on A and B keeps a row that carries B alone.
    if (wanted.isEmpty() && query.labelId && !query.labelId->trimmed().isEmpty()) wanted << query.labelId->trimmed();
    if (wanted.isEmpty()) return true;
    for (const auto &label : conversation->labels)
        if (label.id && wanted.contains(label.id->trimmed())) return true;
    return false;
}

} // namespace kavelin::mature_workspace

// The optimistic rows of the screen (kavelin_mature_mutation_state.h).
#include "inbox_screen/kavelin_mature_mutation_state.h"

#include "inbox_screen/kavelin_mature_action_filters.h"
#include "inbox_screen/kavelin_mature_dataset_transition.h"
#include "inbox_screen/kavelin_mature_filter_state.h"
#include "inbox_screen/kavelin_mature_workspace_controller.h"

namespace kavelin::mature_workspace {

namespace mature_mutation_state {

int indexOf(const QList<KavelinWorkspaceInboxItem> &items, const QString &conversationId) {
    for (int i = 0; i < items.size(); ++i)
        if (items[i].conversation->id == conversationId) return i;
    return -1;
}

} // namespace mature_mutation_state

// Returns the row as it was, for a later undo, and reports its index through `foundAt`. For an id
// that is not listed, the index is -1 and `change` is not run.
std::optional<KavelinWorkspaceInboxItem> updateKavelinMatureConversation(QList<KavelinWorkspaceInboxItem> &items,
                                                                         const QString &conversationId,
                                                                         const KavelinMatureConversationChange &change,
                                                                         int *foundAt) {
    const int index = mature_mutation_state::indexOf(items, conversationId);
    if (foundAt) *foundAt = index;
    if (index < 0) return std::nullopt;
    // `current` refers into the list, so the former row is copied out and the changed one built
    // before the slot is overwritten. The const access keeps the lookup from detaching a shared
    // list.
    const KavelinWorkspaceInboxItem &current = std::as_const(items)[index];
    std::optional<KavelinWorkspaceInboxItem> previous = current;
    KavelinWorkspaceInboxItem changed = current.copyWith(change(current.conversation));
    items[index] = std::move(changed);
    return previous;
}

bool restoreKavelinMatureConversation(QList<KavelinWorkspaceInboxItem> &items, const KavelinWorkspaceInboxItem &item) {
    const int index = mature_mutation_state::indexOf(items, item.conversation->id);
    if (index < 0) return false;
    items[index] = item;
    return true;
}

QString KavelinMatureMutationState::filterKey(const KavelinMatureWorkspaceController &controller) {
    // The instant is a constant so that two keys taken at different times differ by the filters
    // alone, not by the time that passed between them.
    static const Instant fixed = *Instant::parseIso8601(QStringLiteral("2020-01-01T00:00:00Z"));
    try {
        return controller.filters().toQuery(true, true, fixed).cacheKey();
    } catch (...) {
        return QString();
    }
}

std::optional<KavelinWorkspaceInboxItem> KavelinMatureMutationState::update(KavelinMatureWorkspaceController &controller,
                                                                            const QString &conversationId,
                                                                            const KavelinMatureConversationChange &change,
                                                                            bool preserveSelected) {
    int index = -1;
    std::optional<KavelinWorkspaceInboxItem> previous =
        updateKavelinMatureConversation(controller.items, conversationId, change, &index);
    if (!previous) return std::nullopt;
    KavelinWorkspaceInboxQuery query;
    try {
        query = controller.filters().toQuery(true, true);
    } catch (...) {
        query = KavelinWorkspaceInboxQuery();
    }
    const bool selected = controller.selectedConversationId == conversationId;
    // A row leaves only if it matched before and no longer does. Under "open", archiving turns a
    // match into a miss and removes the row; a row that was already outside the filters is left
    // where it is.
    const bool stays = (preserveSelected && selected) ||
                       !kavelinConversationMatchesActionFilters(previous->conversation, query) ||
                       kavelinConversationMatchesActionFilters(std::as_const(controller.items)[index].conversation, query);
    if (!stays) {
        _saved.insert(conversationId, Saved{index, *previous, filterKey(controller), selected});
        controller.items.removeAt(index);
        if (selected) controller.selectedConversationId.reset();
        controller.consumeInitialConversationId(conversationId);
    }
    controller.publish();
    return previous;
}

void KavelinMatureMutationState::restore(KavelinMatureWorkspaceController &controller, const KavelinWorkspaceInboxItem &item) {
    if (controller.disposed) return;
    const QString id = item.conversation->id;
    // The saved entry is taken out whatever happens next, so it serves one restore at most.
    const std::optional<Saved> saved = _saved.contains(id) ? std::optional<Saved>(_saved.take(id)) : std::nullopt;
    const int index = mature_mutation_state::indexOf(controller.items, id);
    if (index < 0) {
        // A row missing from the list returns only if this class removed it, for the same
        // conversation identity and under the same filters; otherwise it could show up in a list
        // it does not belong to.
        if (!saved || saved->item.conversation.identity() != item.conversation.identity() ||
            saved->query != filterKey(controller))
            return;
        // The list may have shrunk meanwhile: a row saved at index 5 goes to the end, index 3, of
        // a list of three. The selection returns only if nothing else has been selected since.
        controller.items.insert(std::min<int>(saved->index, int(controller.items.size())), item);
        if (saved->selected && !controller.selectedConversationId) controller.selectedConversationId = id;
    } else {
        // A newer confidential state arrived meanwhile: it wins.
        if (kavelinMatureVisibilityRevision(std::as_const(controller.items)[index]) != kavelinMatureVisibilityRevision(item))
            return;
        controller.items[index] = item;
    }
    controller.publish();
}

} // namespace kavelin::mature_workspace
