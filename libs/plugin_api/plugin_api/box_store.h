#pragma once

#include "runtime/json/json.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>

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
    // Every key with its value, in key order of insertion; values that do not read are left out.
    // The default asks key by key; a store on disk reads them in one pass.
    virtual QList<std::pair<QString, Json>> entries() const {
        QList<std::pair<QString, Json>> out;
        for (const QString &key : keys())
            if (auto value = get(key)) out.append({key, std::move(*value)});
        return out;
    }
};

// One write of a batch: a value, or nothing to remove the key.
struct BoxWrite {
    QString box;
    QString key;
    std::optional<Json> value;
};

// The key-value store on disk. A box is opened once and shared by every caller.
class BoxStore {
public:
    static constexpr const char *pluginName = "box_store";
    virtual ~BoxStore() = default;
    // Nothing when the store cannot be opened.
    virtual std::shared_ptr<Box> open(const QString &name) = 0;

    // A store of its own file in `folder` (created with its parents) whose every write has
    // reached the disk when it returns. Nothing when it cannot be opened, or when this kind of
    // store has no file.
    virtual std::shared_ptr<BoxStore> openDurableIn(const QString &folder) {
        Q_UNUSED(folder);
        return nullptr;
    }

    // The writes, over any boxes of this store, all or none. False, with nothing written, when
    // one fails. The default, for stores without transactions, writes in order and stops at the
    // first failure (what was written before it stays).
    virtual bool writeAll(const QList<BoxWrite> &writes) {
        for (const BoxWrite &write : writes) {
            auto box = open(write.box);
            if (!box) return false;
            if (!(write.value ? box->put(write.key, *write.value) : box->remove(write.key))) return false;
        }
        return true;
    }
};
