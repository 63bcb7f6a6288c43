#pragma once

#include "inbox_screen/kavelin_mature_message_window_run.h"
#include "runtime/async/generation.h"
#include "workspace_inbox/kavelin_workspace_message_page.h"

#include <QList>
#include <QSet>
#include <QString>
#include <optional>

namespace kavelin::mature_workspace {

using namespace kavelin::workspace_inbox;

// One loaded page of the open conversation. The empty load has no rows, no more rows and no
// cursor.
struct KavelinMatureVisibleMessageLoad {
    KavelinWorkspaceMessagePage page;

    static KavelinMatureVisibleMessageLoad empty() { return {}; }
};

// All records of `first`, then of `second`, one per message id (a later record replaces an
// earlier one), sorted by creation time (none counts as the epoch), ties by id.
QList<KavelinWorkspaceMessage> mergeKavelinMessageWindows(const QList<KavelinWorkspaceMessage> &first,
                                                          const QList<KavelinWorkspaceMessage> &second);

// Room for `count` more messages in front of those `messages` holds, so that as many prepends
// take no new memory. When the list must grow, its block grows eightfold at once (and to at
// least 64 times `count`) with all the free space in front: a walk back through the history
// prepends page after page, and the list's own growth (half of the room behind, each element
// moved one by one) wrote every message held into fresh memory several times over. A list
// shared with another holder is copied, as a prepend would; its other holder keeps its own.
void reserveKavelinMessagesInFront(QList<KavelinWorkspaceMessage> &messages, qsizetype count);

// The messages of one chat panel, oldest first: the newest page, older pages added by
// scrolling, and the generation that refuses answers of superseded or reset loads.
class KavelinMatureMessageWindow final {
public:
    const QList<KavelinWorkspaceMessage> &messages() const { return _messages; }
    const std::optional<Instant> &olderCursorCreatedAt() const { return _olderCreatedAt; }
    const std::optional<QString> &olderCursorId() const { return _olderId; }
    bool hasOlder() const { return _hasOlder; }
    bool olderLoaded() const { return _olderLoaded; }
    quint64 generation() const { return _generation.current(); }
    bool isCurrent(quint64 generation) const { return _generation.isCurrent(generation); }
    // The messages as they are now; later, how many older ones were only put in front of them
    // since (none once the messages changed in any other way). A reader that kept them can take
    // just those, the others being the same records.
    using Mark = KavelinMatureFrontRun::Mark;
    Mark mark() const { return _run.mark(); }
    std::optional<qsizetype> rowsInFrontSince(Mark mark) const { return _run.since(mark); }

    // A new generation for a latest load; earlier ones are refused from now on.
    quint64 beginLatestRequest() { return _generation.next(); }
    // Takes the newest page when `generation` is still current. Once older pages were taken,
    // the rows strictly before the page's cursor stay, and the older cursor is kept.
    bool acceptLatest(quint64 generation, const KavelinWorkspaceMessagePage &page);
    // Adds an older page; a record already held wins over the page's record of the same id.
    // The page's messages are moved in (a walk back through the history takes thousands).
    void acceptOlder(KavelinWorkspaceMessagePage &&page);
    void acceptOlder(const KavelinWorkspaceMessagePage &page) { acceptOlder(KavelinWorkspaceMessagePage(page)); }
    // Empties the window and moves the generation.
    void reset();

private:
    void indexHeld();
    QList<KavelinWorkspaceMessage> _messages;
    // Whether `_messages` is strictly in the merge's order, and its ids: an older page is then
    // checked against them without walking every message held.
    bool _ordered = true;
    QSet<QString> _ids;
    std::optional<Instant> _olderCreatedAt;
    std::optional<QString> _olderId;
    bool _hasOlder = false;
    bool _olderLoaded = false;
    KavelinMatureFrontRun _run;
    Generation _generation;
};

// The window takes the load's page under `generation`.
bool acceptKavelinMatureLatestMessageLoad(quint64 generation, const KavelinMatureVisibleMessageLoad &load,
                                          KavelinMatureMessageWindow &window);

} // namespace kavelin::mature_workspace
