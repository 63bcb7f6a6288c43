#pragma once

#include "plugin_api/box_store.h"
#include "runtime/async/shared_completion.h"
#include "workspace_inbox/kavelin_workspace_message_persistent_backend.h"

#include <QMap>
#include <stdexcept>
#include <vector>

using namespace kavelin::workspace_inbox;

// The storage under the page cache, in memory. Reads can be held at the box until the test
// lets them go, so that a purge or a write can overtake them; the store can be made to fail.
class HeldPageBackend final : public KavelinWorkspaceMessagePersistentBackend {
public:
    QMap<QString, QString> entries;
    bool failing = false;
    bool holdReads = false;
    int writes = 0;
    int readAlls = 0;

    int heldCount() const { return int(_held.size()); }
    void releaseReads() {
        auto held = std::move(_held);
        _held.clear();
        for (auto &gate : held) gate.complete();
    }

    Task<QMap<QString, QString>> readAll() override {
        check();
        ++readAlls;
        QMap<QString, QString> copy = entries; // co_return of a member would move out of it
        co_return copy;
    }
    Task<std::optional<QString>> read(QString key) override {
        check();
        if (holdReads) {
            SharedCompletion<void> gate;
            _held.push_back(gate);
            co_await gate;
        }
        check();
        if (!entries.contains(key)) co_return std::nullopt;
        co_return entries.value(key);
    }
    Task<void> write(QString key, QString value) override {
        check();
        ++writes;
        entries.insert(key, value);
        co_return;
    }
    Task<void> remove(QStringList keys) override {
        check();
        for (const QString &key : keys) entries.remove(key);
        co_return;
    }

private:
    void check() const {
        if (failing) throw std::runtime_error("box store down");
    }
    std::vector<SharedCompletion<void>> _held;
};

// A box store in memory, counting how often it was asked to open a box.
class MemoryBoxStore final : public BoxStore {
public:
    class MemoryBox final : public Box {
    public:
        explicit MemoryBox(QString name) : _name(std::move(name)) {}
        QString name() const override { return _name; }
        std::optional<Json> get(const QString &key) const override {
            if (!values.contains(key)) return std::nullopt;
            return values.value(key);
        }
        bool put(const QString &key, const Json &value) override {
            values.insert(key, value);
            return true;
        }
        bool remove(const QString &key) override {
            values.remove(key);
            return true;
        }
        QStringList keys() const override { return values.keys(); }
        bool clear() override {
            values.clear();
            return true;
        }
        QMap<QString, Json> values;

    private:
        QString _name;
    };

    bool refuse = false;
    int opens = 0;
    QStringList openedNames;
    std::shared_ptr<MemoryBox> box;

    std::shared_ptr<Box> open(const QString &name) override {
        ++opens;
        openedNames.append(name);
        if (refuse) return nullptr;
        if (!box) box = std::make_shared<MemoryBox>(name);
        return box;
    }
};
