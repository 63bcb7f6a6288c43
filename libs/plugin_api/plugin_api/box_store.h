#pragma once

#include "runtime/json/json.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

// One named box of JSON values under text keys (outbox, voice drafts, page cache).
class Box {
public:
    virtual ~Box() = default;
    virtual QString name() const = 0;
    virtual std::optional<Json> get(const QString &key) const = 0;
    virtual bool put(const QString &key, const Json &value) = 0;
    virtual bool remove(const QString &key) = 0;
    virtual QStringList keys() const = 0;
    virtual bool clear() = 0;
};

// The key-value store on disk. A box is opened once and shared by every caller.
class BoxStore {
public:
    static constexpr const char *pluginName = "box_store";
    virtual ~BoxStore() = default;
    // Nothing when the store cannot be opened.
    virtual std::shared_ptr<Box> open(const QString &name) = 0;
};
