#pragma once

#include "plugin_api/box_store.h"

#include <QString>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>

// A box store that passes everything to a real one, except what a case scripts: the nth box
// write (counted one by one, batches included) fails, leaving nothing of its batch; or the
// process ends on the spot at a named step, before a batch that writes a box reaches the store
// ("before:<box>") or just after it has ("after:<box>").
class FailingBoxStore final : public BoxStore {
public:
    explicit FailingBoxStore(std::shared_ptr<BoxStore> inner) : _inner(std::move(inner)) {}

    int failWriteNumber = 0; // 1 = the first write; 0 = never
    QString abortAt;         // a named step; empty = never
    int writes = 0;          // box writes handed over so far
    // The process is killed (SIGKILL, by itself) at the nth batch handed over: before the store
    // sees it, or just after it has it. 0 = never.
    int killAtBatch = 0;
    bool killAfterBatch = false;
    int batches = 0;
    // A batch holding a write this answers true for fails whole, nothing of it stored.
    std::function<bool(const BoxWrite &)> failWhen;
    // Told of each write once the store has it.
    std::function<void(const BoxWrite &)> afterWrite;

    std::shared_ptr<Box> open(const QString &name) override {
        auto inner = _inner->open(name);
        if (!inner) return nullptr;
        return std::make_shared<CountingBox>(this, std::move(inner));
    }

    bool writeAll(const QList<BoxWrite> &batch) override {
        ++batches;
        if (killAtBatch == batches && !killAfterBatch) ::raise(SIGKILL);
        for (const BoxWrite &write : batch)
            stepAt(QStringLiteral("before:") + write.box);
        const int first = writes + 1;
        writes += int(batch.size());
        if (failWriteNumber >= first && failWriteNumber <= writes) return false;
        if (failWhen)
            for (const BoxWrite &write : batch)
                if (failWhen(write)) return false;
        if (!_inner->writeAll(batch)) return false;
        for (const BoxWrite &write : batch)
            stepAt(QStringLiteral("after:") + write.box);
        if (afterWrite)
            for (const BoxWrite &write : batch) afterWrite(write);
        if (killAtBatch == batches && killAfterBatch) ::raise(SIGKILL);
        return true;
    }

private:
    void stepAt(const QString &step) const {
        if (!abortAt.isEmpty() && abortAt == step) std::_Exit(86); // as a crash: nothing unwinds
    }

    class CountingBox final : public Box {
    public:
        CountingBox(FailingBoxStore *owner, std::shared_ptr<Box> inner) : _owner(owner), _inner(std::move(inner)) {}
        QString name() const override { return _inner->name(); }
        std::optional<Json> get(const QString &key) const override { return _inner->get(key); }
        bool put(const QString &key, const Json &value) override {
            return _owner->writeAll({BoxWrite{_inner->name(), key, value}});
        }
        bool remove(const QString &key) override { return _owner->writeAll({BoxWrite{_inner->name(), key, std::nullopt}}); }
        QStringList keys() const override { return _inner->keys(); }
        bool clear() override { return _inner->clear(); }
        QList<std::pair<QString, Json>> entries() const override { return _inner->entries(); }

    private:
        FailingBoxStore *_owner;
        std::shared_ptr<Box> _inner;
    };

    std::shared_ptr<BoxStore> _inner;
};
