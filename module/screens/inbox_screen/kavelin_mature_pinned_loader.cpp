/*
 * Fetches the conversation the agent has selected, or the one the route asked for, when the loaded
 * rows lack it, and puts it on top of the list. schedule copies what the fetch needs out of the
 * controller and starts it; fetch reads the row, checks that the situation is still the same, then
 * updates cache, list, selection and pending route id before it publishes. The generation counter
 * is shared with the running fetch, so a later schedule or a dispose makes the older one drop its
 * result.
 */
#include "inbox_screen/kavelin_mature_pinned_loader.h"

#include "inbox_screen/kavelin_mature_action_filters.h"
#include "inbox_screen/kavelin_mature_dataset_transition.h"
#include "inbox_screen/kavelin_mature_inbox_coordinator.h"
#include "inbox_screen/kavelin_mature_inbox_data.h"
#include "inbox_screen/kavelin_mature_workspace_controller.h"
#include "runtime/diagnostics/debug_log.h"
#include "workspace_inbox/kavelin_workspace_sender_profile_seed.h"

#include <exception>

namespace kavelin::mature_workspace {

namespace mature_pinned {

bool blank(const std::optional<QString> &id) { return !id || id->trimmed().isEmpty(); }

} // namespace mature_pinned

Task<KavelinMaturePinnedResult> includeKavelinMaturePinnedConversation(
    std::optional<QString> routeId, std::function<bool()> isStale, KavelinWorkspaceInboxQuery query, bool forceRead,
    std::shared_ptr<KavelinMatureInboxData> repository, std::optional<QString> selectedId,
    QList<KavelinWorkspaceInboxItem> rows, QString workspaceId) {
    const bool bySelection = !mature_pinned::blank(selectedId);
    // A non-blank selection wins over the route, and bySelection is later handed to the filter
    // test as well.
    const std::optional<QString> target = bySelection ? selectedId : routeId;
    KavelinMaturePinnedResult unchanged{rows, std::nullopt};
    // Nothing is read without a target or when the row is already in the list, which also keeps it
    // from appearing twice.
    if (mature_pinned::blank(target) || selectedKavelinMatureItem(rows, target)) co_return unchanged;
    std::optional<KavelinWorkspaceInboxItem> item;
    try {
        // The data layer's exact read carries its own 30 s time-out, which aborts the request.
        item = co_await repository->getInboxItem(workspaceId, *target, forceRead);
    } catch (...) {
        co_return unchanged; // a failure is a conversation not found
    }
    // The staleness test comes after the wait, since the situation can change during it; the id
    // must match exactly before the row is used.
    if ((isStale && isStale()) || !item || item->conversation->id != *target) co_return unchanged;
    if (!kavelinConversationMatchesActionFilters(item->conversation, query, bySelection)) co_return unchanged;
    KavelinMaturePinnedResult pinned;
    pinned.rows.append(*item);
    pinned.rows.append(rows);
    pinned.pinnedConversationId = target;
    co_return pinned;
}

void KavelinMaturePinnedLoader::schedule(std::optional<QString> pinnedIdBefore, bool enabled,
                                         KavelinMatureWorkspaceController &controller, std::function<bool()> isStaleLoad,
                                         KavelinWorkspaceInboxQuery query, bool reconcileLoaded, bool forceRead,
                                         OnPinned onPinned, OnInserted onInserted) {
    // Taken before the early return below, so even a call with nothing to fetch voids the result
    // of a fetch still running.
    const quint64 generation = _generation->next();
    const std::optional<QString> target =
        controller.selectedConversationId ? controller.selectedConversationId : controller.initialConversationId;
    if (!enabled || mature_pinned::blank(target) || selectedKavelinMatureItem(controller.items, target)) {
        if (onPinned) onPinned(std::nullopt);
        return;
    }
    Fetch request;
    request.controller = &controller;
    request.generations = _generation;
    request.generation = generation;
    request.sessionKey = controller.repository().sessionKey();
    request.workspaceId = controller.workspaceId();
    request.target = *target;
    request.selectedId = controller.selectedConversationId;
    // The route id goes along when nothing is selected; pendingInitial keeps it in both cases, so
    // that the fetch can consume it at the end.
    if (!controller.selectedConversationId) request.routeId = controller.initialConversationId;
    request.pendingInitial = controller.initialConversationId;
    request.pinnedIdBefore = std::move(pinnedIdBefore);
    request.isStaleLoad = std::move(isStaleLoad);
    request.query = std::move(query);
    request.reconcileLoaded = reconcileLoaded;
    request.forceRead = forceRead;
    request.onPinned = std::move(onPinned);
    request.onInserted = std::move(onInserted);
    // Nobody awaits the task; the staleness test in fetch guards its effects instead.
    Task<void> running = fetch(std::move(request));
    Q_UNUSED(running);
}

Task<void> KavelinMaturePinnedLoader::fetch(Fetch request) {
    QPointer<KavelinMatureWorkspaceController> controller = request.controller;
    // The controller is tested first, since the later tests dereference it; then come disposal, a
    // newer schedule, another workspace, another session and the load's own test.
    const auto stale = [request, controller]() {
        return !controller || controller->disposed || !request.generations->isCurrent(request.generation) ||
               controller->workspaceId() != request.workspaceId ||
               controller->repository().sessionKey() != request.sessionKey ||
               (request.isStaleLoad && request.isStaleLoad());
    };
    std::function<bool()> isStale = stale;
    // A shared copy keeps the repository alive during the read even if the controller goes away.
    std::shared_ptr<KavelinMatureInboxData> repository = controller->repositoryPtr();
    KavelinMaturePinnedResult result = co_await includeKavelinMaturePinnedConversation(
        request.routeId, isStale, request.query, request.forceRead, repository, request.selectedId, controller->items,
        request.workspaceId);
    if (stale()) co_return;
    KavelinMatureWorkspaceController &owner = *controller;
    const std::optional<QString> now =
        owner.selectedConversationId ? owner.selectedConversationId : owner.initialConversationId;
    if (now != request.target) co_return; // the agent chose another conversation meanwhile
    std::optional<KavelinWorkspaceInboxItem> pinnedRow;
    if (result.pinnedConversationId) pinnedRow = selectedKavelinMatureItem(result.rows, result.pinnedConversationId);
    QList<KavelinWorkspaceInboxItem> rows;
    // Built from the present items, not from the rows sent with the request: with A, B at the
    // start and C, A, B now, target X gives X, C, A, B. A copy of X that arrived meanwhile is
    // dropped.
    if (pinnedRow) {
        rows.append(*pinnedRow);
        for (const KavelinWorkspaceInboxItem &row : owner.items)
            if (row.conversation->id != pinnedRow->conversation->id) rows.append(row);
    } else {
        rows = owner.items;
    }
    const std::optional<QString> pinnedId = pinnedRow ? result.pinnedConversationId : std::nullopt;
    reconcileKavelinMaturePinnedCache(owner.repository(), request.workspaceId, rows, pinnedId, request.reconcileLoaded,
                                      request.pinnedIdBefore);
    if (request.onPinned) request.onPinned(pinnedId);
    owner.items = rows;
    if (!pinnedRow) owner.selectedConversationId.reset(); // the selected conversation is not shown
    // Consumed if the controller still holds the id this request began with; a newer route id is
    // left alone.
    if (request.pendingInitial && owner.initialConversationId == request.pendingInitial)
        owner.consumeInitialConversationId(*request.pendingInitial, pinnedRow.has_value());
    if (!pinnedRow)
        debuglog::writeLine(QStringLiteral("[InboxPinned] not shown | the conversation is outside the list"));
    seedKavelinWorkspaceSenderProfiles(request.workspaceId, rows);
    owner.publish();
    if (pinnedRow && request.onInserted) request.onInserted(rows);
}

} // namespace kavelin::mature_workspace
