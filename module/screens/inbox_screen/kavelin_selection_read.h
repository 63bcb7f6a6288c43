#pragma once

#include "runtime/async/task.h"
#include "workspace_inbox/kavelin_workspace_inbox_item.h"
#include "workspace_inbox/kavelin_workspace_inbox_query.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

namespace kavelin::mature_workspace {

using namespace kavelin::workspace_inbox;

class KavelinMatureWorkspaceController;

// Inside one list load: keeps the selected conversation in the window before it is committed,
// reading it by id when the window lacks it, and tells whether the selection survived.
class KavelinSelectionRead final {
public:
    KavelinSelectionRead(KavelinMatureWorkspaceController &controller, std::optional<KavelinWorkspaceInboxItem> captured,
                         int index, bool preserves);

    // The window, with the selected row put back at its captured place when it had to be read
    // and still belongs to the filters (a search result is never extended). A failed or
    // timed-out read fails the load.
    Task<QList<KavelinWorkspaceInboxItem>> include(QList<KavelinWorkspaceInboxItem> rows, KavelinWorkspaceInboxQuery query);
    // True when the load's answer must be dropped; fails the list closed when the workspace or
    // the signed-in user changed under the read.
    bool rejectStale(const std::function<bool()> &isStaleLoad);
    // Clears the selection when the read found the selected conversation gone.
    void settleSelection();

    const std::optional<QString> &selectedId() const { return _selectedId; }
    const std::optional<KavelinWorkspaceInboxItem> &resolvedItem() const { return _resolved; }
    const std::optional<QString> &insertedId() const { return _insertedId; }
    bool fetched() const { return _fetched; }
    bool missing() const { return _missing; }

private:
    QPointer<KavelinMatureWorkspaceController> _controller;
    bool _preserves;
    std::optional<KavelinWorkspaceInboxItem> _captured;
    QString _scopeKey;
    QString _workspaceId;
    std::optional<QString> _selectedId;
    int _index;
    bool _fetched = false;
    bool _missing = false;
    std::optional<KavelinWorkspaceInboxItem> _resolved;
    std::optional<QString> _insertedId;
};

} // namespace kavelin::mature_workspace
