#pragma once

#include "workspace_inbox/kavelin_workspace_message_page.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

namespace kavelin::workspace_inbox {

// The message pages kept in memory: at most 32, least recently used first.
class KavelinWorkspaceMessagePageCache final {
public:
    static constexpr int kMaxPages = 32;

    // A hit moves the page to the most recently used end.
    std::optional<KavelinWorkspaceMessagePage> read(const QString &key);
    void remember(const QString &key, KavelinWorkspaceMessagePage page);
    void removeConversation(const QString &prefix) { removePrefix(prefix); }
    void removeWorkspace(const QString &prefix) { removePrefix(prefix); }
    // Drops the messages created before the cutoff; a page left empty goes, others keep their place.
    void pruneBefore(const QString &prefix, const Instant &cutoff);
    void clear();

    QStringList keys() const;
    int size() const { return int(_entries.size()); }

private:
    void removePrefix(const QString &prefix);
    struct Entry {
        QString key;
        std::shared_ptr<const KavelinWorkspaceMessagePage> page;
    };
    std::vector<Entry> _entries; // least recently used first
};

} // namespace kavelin::workspace_inbox
