#pragma once

#include "message/chat/models/quick_reply_rules.h"

#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace kavelin::message {

// Where quick-reply rows are kept between lookups, one list per scope (the signed-in actor's
// stable key and the workspace). Cleared whole when the actor signs out.
class QuickRepliesCacheStore {
public:
    virtual ~QuickRepliesCacheStore() = default;
    virtual std::optional<QuickReplyRows> read(const QString &scope) const = 0;
    virtual void write(const QString &scope, const QuickReplyRows &rows) = 0;
    virtual void clearAll() = 0;
};

// The process-wide store of the composers.
std::shared_ptr<QuickRepliesCacheStore> createQuickRepliesCacheStore();

// In memory, for the process's lifetime (and for tests).
class QuickRepliesMemoryStore final : public QuickRepliesCacheStore {
public:
    std::optional<QuickReplyRows> read(const QString &scope) const override;
    void write(const QString &scope, const QuickReplyRows &rows) override;
    void clearAll() override { _rows.clear(); }

private:
    QHash<QString, QuickReplyRows> _rows;
};

// The cache one composer reads and writes: the store seen through the scope in force at each
// call, so that rows written for one actor or workspace are never read for another.
class QuickRepliesCache final {
public:
    using ScopeSource = std::function<QString()>;
    QuickRepliesCache(std::shared_ptr<QuickRepliesCacheStore> store, ScopeSource scope);

    // Nothing when the list is missing or empty.
    std::optional<QuickReplyRows> getCached() const;
    void setCached(const QuickReplyRows &rows);

    // "<stable actor key>|ws:<workspace id, trimmed and lower-cased>".
    static QString scopeFor(const QString &stableActorKey, const QString &workspaceId);

private:
    std::shared_ptr<QuickRepliesCacheStore> _store;
    ScopeSource _scope;
};

} // namespace kavelin::message
