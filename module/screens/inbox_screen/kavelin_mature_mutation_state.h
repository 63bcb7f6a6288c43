#pragma once

#include "workspace_inbox/kavelin_workspace_inbox_item.h"
#include "workspace_inbox/kavelin_workspace_inbox_query.h"

#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace kavelin::mature_workspace {

using namespace kavelin::workspace_inbox;

class KavelinMatureWorkspaceController;

using KavelinMatureConversationChange = std::function<KavelinWorkspaceConversation(const KavelinWorkspaceConversation &)>;

// Changes one row of `items` in place to a copy whose conversation is `change` of its own, and
// answers the row as it was (none when it is not loaded). In place, so that a list nobody else
// shares is never copied: 12,000 rows copy in milliseconds, one row in nanoseconds.
std::optional<KavelinWorkspaceInboxItem> updateKavelinMatureConversation(QList<KavelinWorkspaceInboxItem> &items,
                                                                         const QString &conversationId,
                                                                         const KavelinMatureConversationChange &change,
                                                                         int *index = nullptr);
// Puts `item` back in place of the row of its id; false (and nothing changed) when no row has it.
bool restoreKavelinMatureConversation(QList<KavelinWorkspaceInboxItem> &items, const KavelinWorkspaceInboxItem &item);
// The optimistic rows of one screen: what a change took out of the list, so that a failure can
// put it back where it was, as long as nothing newer replaced it.
class KavelinMatureMutationState final {
public:
    struct Saved {
        int index = 0;
        KavelinWorkspaceInboxItem item;
        QString query; // the filter key when it left
        bool selected = false;
    };

    // The filter key: the cache key of the full filters at a fixed instant, so that it depends on
    // the chosen filters only.
    static QString filterKey(const KavelinMatureWorkspaceController &controller);

    std::optional<KavelinWorkspaceInboxItem> update(KavelinMatureWorkspaceController &controller,
                                                    const QString &conversationId,
                                                    const KavelinMatureConversationChange &change, bool preserveSelected);
    void restore(KavelinMatureWorkspaceController &controller, const KavelinWorkspaceInboxItem &item);
    void clear() { _saved.clear(); }
    bool holds(const QString &conversationId) const { return _saved.contains(conversationId); }

private:
    QHash<QString, Saved> _saved;
};

} // namespace kavelin::mature_workspace
