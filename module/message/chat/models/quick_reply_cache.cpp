#include "message/chat/models/quick_reply_cache.h"

std::optional<QuickReplyRows> QuickRepliesMemoryStore::read(const QString &scope) const {
    const auto found = _rows.constFind(scope);
    if (found == _rows.constEnd()) return std::nullopt;
    return *found;
}

void QuickRepliesMemoryStore::write(const QString &scope, const QuickReplyRows &rows) { _rows.insert(scope, rows); }

std::shared_ptr<QuickRepliesCacheStore> createQuickRepliesCacheStore() {
    static const std::shared_ptr<QuickRepliesCacheStore> shared = std::make_shared<QuickRepliesMemoryStore>();
    return shared;
}

QuickRepliesCache::QuickRepliesCache(std::shared_ptr<QuickRepliesCacheStore> store, ScopeSource scope)
    : _store(std::move(store)), _scope(std::move(scope)) {}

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

QString QuickRepliesCache::scopeFor(const QString &stableActorKey, const QString &workspaceId) {
    return stableActorKey + QStringLiteral("|ws:") + workspaceId.trimmed().toLower();
}
