#pragma once

#include "plugin_api/box_store.h"

#include <QHash>
#include <QString>
#include <memory>

// Boxes in one SQLite file, opened once. ":memory:" keeps everything in memory (tests).
// A durable store writes ahead (WAL) and syncs every commit (synchronous=FULL): a write that
// returned survives a crash of the process or of the machine.
class SqliteBoxStore final : public BoxStore {
public:
    enum class Durability { ordinary, full };
    explicit SqliteBoxStore(const QString &databasePath, Durability durability = Durability::ordinary);
    ~SqliteBoxStore() override;
    SqliteBoxStore(const SqliteBoxStore &) = delete;
    SqliteBoxStore &operator=(const SqliteBoxStore &) = delete;

    static std::shared_ptr<SqliteBoxStore> inMemory();

    std::shared_ptr<Box> open(const QString &name) override;
    // "<folder>/boxes.sqlite", durable.
    std::shared_ptr<BoxStore> openDurableIn(const QString &folder) override;
    bool writeAll(const QList<BoxWrite> &writes) override;
    bool isOpen() const { return _open; }

private:
    QString _connection;
    bool _open = false;
    QHash<QString, std::shared_ptr<Box>> _boxes;
};
