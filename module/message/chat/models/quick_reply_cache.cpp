/*
 * Keeps quick-reply rows in a hash by scope and shares one such store within a composition root.
 * QuickRepliesCache asks its scope source anew at each read and write, so a change of actor or
 * workspace takes effect at the next call.
 */
#include "message/chat/models/quick_reply_cache.h"

#include "runtime/composition/composition_scope.h"

namespace kavelin::message {

std::optional<QuickReplyRows> QuickRepliesMemoryStore::read(const QString &scope) const {
    const auto found = _rows.constFind(scope);
    if (found == _rows.constEnd()) return std::nullopt;
    return *found;
}

void QuickRepliesMemoryStore::write(const QString &scope, const QuickReplyRows &rows) { _rows.insert(scope, rows); }

namespace {

// The one store of a composition root: every composer of it shares the rows, the next root
// (another account's start, a test's own) starts empty.
struct SharedQuickReplies {
    std::shared_ptr<QuickRepliesCacheStore> store = std::make_shared<QuickRepliesMemoryStore>();
};

} // namespace

std::shared_ptr<QuickRepliesCacheStore> createQuickRepliesCacheStore() { return compositionScoped<SharedQuickReplies>().store; }

QuickRepliesCache::QuickRepliesCache(std::shared_ptr<QuickRepliesCacheStore> store, ScopeSource scope)
    : _store(std::move(store)), _scope(std::move(scope)) {}

// A stored empty list counts as a miss, so setCached with no rows does not make a later lookup
// hit.
std::optional<QuickReplyRows> QuickRepliesCache::getCached() const {
    if (!_store || !_scope) return std::nullopt;
    auto rows = _store->read(_scope());
    if (!rows || rows->isEmpty()) return std::nullopt;
    return rows;
}

void QuickRepliesCache::setCached(const QuickReplyRows &rows) {
    if (!_store || !_scope) return;
    _store->write(_scope(), rows);
}

// "u1" and " AB " give "u1|ws:ab"; the actor key is used as it comes.
QString QuickRepliesCache::scopeFor(const QString &stableActorKey, const QString &workspaceId) {
    return stableActorKey + QStringLiteral("|ws:") + workspaceId.trimmed().toLower();
}

} // namespace kavelin::message
