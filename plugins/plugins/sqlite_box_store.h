#pragma once

#include "plugin_api/box_store.h"

#include <QHash>
#include <QString>
#include <memory>

// Boxes in one SQLite file, opened once. ":memory:" keeps everything in memory (tests).
class SqliteBoxStore final : public BoxStore {
public:
    explicit SqliteBoxStore(const QString &databasePath);
    ~SqliteBoxStore() override;
    SqliteBoxStore(const SqliteBoxStore &) = delete;
    SqliteBoxStore &operator=(const SqliteBoxStore &) = delete;

    static std::shared_ptr<SqliteBoxStore> inMemory();

    std::shared_ptr<Box> open(const QString &name) override;
    bool isOpen() const { return _open; }

private:
    QString _connection;
    bool _open = false;
    QHash<QString, std::shared_ptr<Box>> _boxes;
};
