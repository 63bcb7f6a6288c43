/*
 * Carries the selected conversation through one reload of the list. The constructor records the
 * selection, workspace and session before any wait; include() completes the fetched rows, and
 * rejectStale() compares that record with the controller's present state. Both rejectStale() and
 * settleSelection() depend on the flags include() sets, so include() has to finish first.
 */
#include "inbox_screen/kavelin_selection_read.h"

#include "inbox_screen/kavelin_mature_action_filters.h"
#include "inbox_screen/kavelin_mature_inbox_coordinator.h"
#include "inbox_screen/kavelin_mature_inbox_data.h"
#include "inbox_screen/kavelin_mature_workspace_controller.h"

#include <algorithm>
#include <memory>

namespace kavelin::mature_workspace {

// The index counts only together with a captured row; without one it becomes -1, which rules out
// the `preserves` path in include().
KavelinSelectionRead::KavelinSelectionRead(KavelinMatureWorkspaceController &controller,
                                           std::optional<KavelinWorkspaceInboxItem> captured, int index, bool preserves)
    : _controller(&controller), _preserves(preserves), _captured(std::move(captured)),
      _scopeKey(controller.repository().sessionKey()), _workspaceId(controller.workspaceId()),
      _selectedId(controller.selectedConversationId), _index(_captured ? index : -1) {}

Task<QList<KavelinWorkspaceInboxItem>> KavelinSelectionRead::include(QList<KavelinWorkspaceInboxItem> rows,
                                                                     KavelinWorkspaceInboxQuery query) {
    const bool searching = !query.search.trimmed().isEmpty();
    if (!_selectedId || !_controller) co_return rows;
    const bool capturedIsSelected = _captured && _captured->conversation->id == *_selectedId;
    // When the captured row is not the selected conversation, the read goes on only with
    // `preserves`, no search text and a captured index.
    if (!capturedIsSelected && !(_preserves && !searching && _index >= 0)) co_return rows;
    if (const auto row = selectedKavelinMatureItem(rows, _selectedId)) {
        _resolved = row;
        co_return rows;
    }
    _fetched = true;
    // The data layer's exact read carries its own 30 s time-out, which aborts the request.
    std::shared_ptr<KavelinMatureInboxData> repository = _controller->repositoryPtr();
    const QString selected = *_selectedId;
    // The local shared pointer keeps the repository alive during the wait, even if the controller
    // goes away. The members are used again afterwards, so this object must outlive the task.
    const std::optional<KavelinWorkspaceInboxItem> item = co_await repository->getInboxItem(_workspaceId, selected, true);
    if (item && item->conversation->id == selected &&
        (searching || kavelinConversationMatchesActionFilters(item->conversation, query, true))) {
        _resolved = item;
        if (searching) co_return rows;
        _insertedId = selected;
        QList<KavelinWorkspaceInboxItem> withRow = rows;
        // The window may have shrunk since the capture: index 7 with 3 rows becomes 3, which
        // appends the row.
        withRow.insert(std::clamp(_index, 0, int(rows.size())), *item);
        co_return withRow;
    }
    _missing = true;
    co_return rows;
}

bool KavelinSelectionRead::rejectStale(const std::function<bool()> &isStaleLoad) {
    if (!_controller || _controller->disposed) return true;
    if (isStaleLoad()) return true;
    KavelinMatureWorkspaceController &controller = *_controller;
    if (controller.workspaceId() == _workspaceId && controller.repository().sessionKey() == _scopeKey) {
        // Without a fetch the rows do not depend on the selection, so a change of it leaves them
        // valid.
        if (!_fetched || controller.selectedConversationId == _selectedId) return false;
        settleKavelinMatureLoadingState(controller); // another conversation was selected meanwhile
        return true;
    }
    failClosedKavelinMatureInbox(controller);
    settleKavelinMatureLoadingState(controller);
    controller.publish();
    return true;
}

void KavelinSelectionRead::settleSelection() {
    // Resets whatever is selected now, without comparing ids: call it after rejectStale() has
    // returned false, which proves the selection is still the one that was read.
    if (_missing && _controller) _controller->selectedConversationId.reset();
}

} // namespace kavelin::mature_workspace
