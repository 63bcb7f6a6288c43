#pragma once

#include "runtime/async/generation.h"
#include "runtime/async/task.h"
#include "workspace_inbox/kavelin_workspace_inbox_item.h"
#include "workspace_inbox/kavelin_workspace_inbox_query.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace kavelin::mature_workspace {

using namespace kavelin::workspace_inbox;

class KavelinMatureInboxData;
class KavelinMatureWorkspaceController;

struct KavelinMaturePinnedResult {
    QList<KavelinWorkspaceInboxItem> rows;
    std::optional<QString> pinnedConversationId;
};

// The rows with the target conversation (the selected one, else the route's) read by id and put
// on top when it belongs to the filters (assignment ignored for a selected one). A failed,
// timed-out or stale read, a conversation not found or outside the filters: the rows unchanged.
Task<KavelinMaturePinnedResult> includeKavelinMaturePinnedConversation(
    std::optional<QString> routeId, std::function<bool()> isStale, KavelinWorkspaceInboxQuery query, bool forceRead,
    std::shared_ptr<KavelinMatureInboxData> repository, std::optional<QString> selectedId,
    QList<KavelinWorkspaceInboxItem> rows, QString workspaceId);

// After a committed load: the selected (or pending initial) conversation that the rows still lack
// is fetched in the background and pinned at the top; each schedule supersedes the fetch before.
class KavelinMaturePinnedLoader final {
public:
    using OnPinned = std::function<void(std::optional<QString> pinnedId)>;
    using OnInserted = std::function<void(const QList<KavelinWorkspaceInboxItem> &rows)>;

    void schedule(std::optional<QString> pinnedIdBefore, bool enabled, KavelinMatureWorkspaceController &controller,
                  std::function<bool()> isStaleLoad, KavelinWorkspaceInboxQuery query, bool reconcileLoaded,
                  bool forceRead, OnPinned onPinned, OnInserted onInserted);
    void dispose() { _generation->invalidate(); }
    quint64 generation() const { return _generation->current(); }

private:
    struct Fetch {
        QPointer<KavelinMatureWorkspaceController> controller;
        std::shared_ptr<Generation> generations;
        quint64 generation = 0;
        QString sessionKey;
        QString workspaceId;
        QString target;
        std::optional<QString> routeId;
        std::optional<QString> selectedId;
        std::optional<QString> pendingInitial;
        std::optional<QString> pinnedIdBefore;
        std::function<bool()> isStaleLoad;
        KavelinWorkspaceInboxQuery query;
        bool reconcileLoaded = false;
        bool forceRead = false;
        OnPinned onPinned;
        OnInserted onInserted;
    };
    static Task<void> fetch(Fetch request);

    std::shared_ptr<Generation> _generation = std::make_shared<Generation>();
};

} // namespace kavelin::mature_workspace
