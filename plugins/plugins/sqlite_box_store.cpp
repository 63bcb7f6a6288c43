/*
 * Stores named boxes of JSON values in a single SQLite table, where the box name and the key
 * together identify a row. The store owns a named Qt connection and hands out box objects that
 * know only that connection's name and their own, looking the connection up for each query. Single
 * changes go through a box; writeAll() groups changes across boxes in one transaction. If the
 * constructor cannot open or prepare the database, the store stays closed, open() returns null and
 * writeAll() returns false.
 */
#include "plugins/sqlite_box_store.h"

#include "runtime/diagnostics/debug_log.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace {

// What this store wrote it reads back whatever its size (a long voice note): the values are the
// program's own, so only the nesting bound of outside text applies.
const json::ParseLimits kStoredValueLimits = json::ParseLimits::ofSize(qsizetype(1) << 30);

// Holds the connection's name instead of a handle, so a box that outlives its store keeps no
// database open: its queries then fail, and its methods return false, nullopt or empty lists.
class SqliteBox final : public Box {
public:
    SqliteBox(QString connection, QString name) : _connection(std::move(connection)), _name(std::move(name)) {}

    QString name() const override { return _name; }

    std::optional<Json> get(const QString &key) const override {
        QSqlQuery query(QSqlDatabase::database(_connection, false));
        query.prepare(QStringLiteral("SELECT value FROM entries WHERE box = ? AND key = ?"));
        query.addBindValue(_name);
        query.addBindValue(key);
        // A failed query and an absent key both give nullopt.
        if (!query.exec() || !query.next()) return std::nullopt;
        return json::parse(query.value(0).toString().toUtf8(), kStoredValueLimits);
    }

    bool put(const QString &key, const Json &value) override {
        QSqlQuery query(QSqlDatabase::database(_connection, false));
        // The primary key (box, key) makes this an insert or an overwrite.
        query.prepare(QStringLiteral("INSERT OR REPLACE INTO entries(box, key, value) VALUES(?, ?, ?)"));
        query.addBindValue(_name);
        query.addBindValue(key);
        query.addBindValue(QString::fromUtf8(json::dump(value)));
        return query.exec();
    }

    bool remove(const QString &key) override {
        QSqlQuery query(QSqlDatabase::database(_connection, false));
        query.prepare(QStringLiteral("DELETE FROM entries WHERE box = ? AND key = ?"));
        query.addBindValue(_name);
        query.addBindValue(key);
        return query.exec();
    }

    QStringList keys() const override {
        QStringList out;
        QSqlQuery query(QSqlDatabase::database(_connection, false));
        // REPLACE deletes the old row and inserts a new one, so an overwritten key moves to the
        // end: put a, b, then a again lists b, a.
        query.prepare(QStringLiteral("SELECT key FROM entries WHERE box = ? ORDER BY rowid"));
        query.addBindValue(_name);
        if (!query.exec()) return out;
        while (query.next())
            out.append(query.value(0).toString());
        return out;
    }

    QList<std::pair<QString, Json>> entries() const override {
        QList<std::pair<QString, Json>> out;
        QSqlQuery query(QSqlDatabase::database(_connection, false));
        query.setForwardOnly(true);
        query.prepare(QStringLiteral("SELECT key, value FROM entries WHERE box = ? ORDER BY rowid"));
        query.addBindValue(_name);
        if (!query.exec()) return out;
        while (query.next()) {
            // An entry whose text does not parse is left out, and the others are still returned;
            // keys() would list its key all the same.
            auto value = json::parse(query.value(1).toString().toUtf8(), kStoredValueLimits);
            if (value) out.append({query.value(0).toString(), std::move(*value)});
        }
        return out;
    }

    bool clear() override {
        QSqlQuery query(QSqlDatabase::database(_connection, false));
        query.prepare(QStringLiteral("DELETE FROM entries WHERE box = ?"));
        query.addBindValue(_name);
        return query.exec();
    }

private:
    QString _connection;
    QString _name;
};

} // namespace

// Qt keeps connections in a registry by name, so a fresh UUID lets several stores live side by
// side without replacing each other's connection.
SqliteBoxStore::SqliteBoxStore(const QString &databasePath, Durability durability)
    : _connection(QStringLiteral("kavelin-box-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {
    // SQLite creates a missing file but not its folder. ":memory:" is no path and needs none.
    if (databasePath != QLatin1String(":memory:")) QDir().mkpath(QFileInfo(databasePath).absolutePath());
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), _connection);
    db.setDatabaseName(databasePath);
    if (!db.open()) {
        debuglog::write(QStringLiteral("[BoxStore]"), QStringLiteral("open failed"),
                        {{QStringLiteral("error"), db.lastError().text()}});
        return;
    }
    QSqlQuery query(db);
    // ":memory:" cannot be durable: SQLite answers "memory" instead of "wal", and the store stays
    // closed.
    if (durability == Durability::full) {
        // WAL answers "wal" when it took; a store that cannot keep its promise is not opened.
        if (!query.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !query.next() ||
            query.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0 ||
            !query.exec(QStringLiteral("PRAGMA synchronous=FULL"))) {
            debuglog::write(QStringLiteral("[BoxStore]"), QStringLiteral("durable mode refused"),
                            {{QStringLiteral("error"), query.lastError().text()}});
            return;
        }
    }
    // The store counts as open only once the table exists; the earlier returns leave _open false.
    _open = query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS entries("
                                      "box TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL, "
                                      "PRIMARY KEY(box, key))"));
}

SqliteBoxStore::~SqliteBoxStore() {
    _boxes.clear();
    {
        // This handle must go out of scope before removeDatabase(), which expects no copy of the
        // connection to be in use.
        QSqlDatabase db = QSqlDatabase::database(_connection, false);
        if (db.isValid()) db.close();
    }
    QSqlDatabase::removeDatabase(_connection);
}

std::shared_ptr<SqliteBoxStore> SqliteBoxStore::inMemory() {
    return std::make_shared<SqliteBoxStore>(QStringLiteral(":memory:"));
}

std::shared_ptr<Box> SqliteBoxStore::open(const QString &name) {
    if (!_open) return nullptr;
    // Callers asking for the same name share one box object for as long as the store lives.
    auto it = _boxes.find(name);
    if (it != _boxes.end()) return *it;
    auto box = std::make_shared<SqliteBox>(_connection, name);
    _boxes.insert(name, box);
    return box;
}

// Makes a separate store and leaves this one alone; null means that the folder could not be made
// or that durable mode was refused.
std::shared_ptr<BoxStore> SqliteBoxStore::openDurableIn(const QString &folder) {
    if (folder.isEmpty() || !QDir().mkpath(folder)) return nullptr;
    auto store = std::make_shared<SqliteBoxStore>(QDir(folder).filePath(QStringLiteral("boxes.sqlite")),
                                                  Durability::full);
    if (!store->isOpen()) return nullptr;
    return store;
}

// All or nothing: the first write that fails rolls back those before it. Writes run in list order,
// so for the same box and key the last one wins; a write without a value deletes, and deleting an
// absent key is no failure.
bool SqliteBoxStore::writeAll(const QList<BoxWrite> &writes) {
    if (!_open) return false;
    QSqlDatabase db = QSqlDatabase::database(_connection, false);
    if (!db.transaction()) return false;
    QSqlQuery put(db);
    put.prepare(QStringLiteral("INSERT OR REPLACE INTO entries(box, key, value) VALUES(?, ?, ?)"));
    QSqlQuery remove(db);
    remove.prepare(QStringLiteral("DELETE FROM entries WHERE box = ? AND key = ?"));
    for (const BoxWrite &write : writes) {
        // Both statements are prepared once and reused. The bind order must follow the
        // placeholders: box, key, then the value for a put only.
        QSqlQuery &query = write.value ? put : remove;
        query.addBindValue(write.box);
        query.addBindValue(write.key);
        if (write.value) query.addBindValue(QString::fromUtf8(json::dump(*write.value)));
        if (!query.exec()) {
            db.rollback();
            return false;
        }
    }
    if (db.commit()) return true;
    // A failed commit can leave the transaction open, and later writes on this connection would
    // then join it.
    db.rollback();
    return false;
}
