/*
 * Keeps pages in a vector whose order is the order of use. Reading or remembering a page puts it
 * at the back, and eviction takes from the front, so the position of an entry carries meaning and
 * changes to the vector must keep it.
 */
#include "workspace_inbox/kavelin_workspace_message_page_cache.h"

#include "workspace_inbox/kavelin_workspace_cache_age.h"

#include <algorithm>

namespace kavelin::workspace_inbox {

std::optional<KavelinWorkspaceMessagePage> KavelinWorkspaceMessagePageCache::read(const QString &key) {
    const auto found = std::find_if(_entries.begin(), _entries.end(), [&key](const Entry &e) { return e.key == key; });
    if (found == _entries.end()) return std::nullopt;
    // Taken out before the erase, which destroys the element and invalidates `found`.
    Entry entry = std::move(*found);
    _entries.erase(found);
    _entries.push_back(entry);
    return *entry.page;
}

void KavelinWorkspaceMessagePageCache::remember(const QString &key, KavelinWorkspaceMessagePage page) {
    // Removing the old entry first keeps keys unique. At 32 pages, a new key makes 33 and the
    // front entry goes.
    std::erase_if(_entries, [&key](const Entry &e) { return e.key == key; });
    _entries.push_back({key, std::make_shared<const KavelinWorkspaceMessagePage>(std::move(page))});
    while (_entries.size() > std::size_t(kMaxPages)) _entries.erase(_entries.begin());
}

void KavelinWorkspaceMessagePageCache::pruneBefore(const QString &prefix, const Instant &cutoff) {
    for (auto it = _entries.begin(); it != _entries.end();) {
        if (!it->key.startsWith(prefix)) {
            ++it;
            continue;
        }
        // Stored pages are const, so pruning yields a page pointer to put in place of the old one.
        auto pruned = pruneKavelinCachedMessagePage(it->page, cutoff);
        if (pruned->messages.isEmpty()) {
            it = _entries.erase(it);
            continue;
        }
        it->page = std::move(pruned);
        ++it;
    }
}

void KavelinWorkspaceMessagePageCache::clear() { _entries.clear(); }

QStringList KavelinWorkspaceMessagePageCache::keys() const {
    QStringList keys;
    for (const auto &entry : _entries) keys.append(entry.key);
    return keys;
}

void KavelinWorkspaceMessagePageCache::removePrefix(const QString &prefix) {
    std::erase_if(_entries, [&prefix](const Entry &e) { return e.key.startsWith(prefix); });
}

} // namespace kavelin::workspace_inbox
