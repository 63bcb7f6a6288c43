#pragma once

#include "standin/http_message.h"
#include "standin/row_change.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Clock;

namespace standin {

namespace postgrest {
struct SelectItem;
}

// A column and the value a row gets when an insert leaves it out.
struct ColumnSpec {
    enum class Default { null, value, now, uuid };
    QString name;
    Default kind = Default::null;
    Json value;

    static ColumnSpec plain(QString name) { return {std::move(name), Default::null, Json()}; }
    static ColumnSpec withDefault(QString name, Json value) { return {std::move(name), Default::value, std::move(value)}; }
    static ColumnSpec now(QString name) { return {std::move(name), Default::now, Json()}; }
    static ColumnSpec uuid(QString name) { return {std::move(name), Default::uuid, Json()}; }
};

// What the database knows of a table beyond its rows.
struct TableSpec {
    QStringList primaryKey{QStringLiteral("id")};
    QList<ColumnSpec> columns;   // empty: the columns of the first rows the table is given
    QList<QStringList> unique;   // unique constraints besides the primary key
    bool fullReplicaIdentity = false; // old rows of changes carry every column, not just the key
};

// A table's rows. A copy holds the same rows (servers seeded alike keep one copy of a large
// seeded table) until either writes: a write first copies the rows while another holds them.
class TableRows final {
public:
    TableRows() : _rows(std::make_shared<std::vector<Json>>()) {}
    explicit TableRows(std::vector<Json> rows) : _rows(std::make_shared<std::vector<Json>>(std::move(rows))) {}

    const std::vector<Json> &read() const { return *_rows; }
    size_t size() const { return _rows->size(); }
    bool empty() const { return _rows->empty(); }
    const Json &operator[](size_t i) const { return (*_rows)[i]; }
    std::vector<Json>::const_iterator begin() const { return _rows->cbegin(); }
    std::vector<Json>::const_iterator end() const { return _rows->cend(); }
    // The rows to write, held by this one alone.
    std::vector<Json> &edit() {
        if (_rows.use_count() > 1) _rows = std::make_shared<std::vector<Json>>(*_rows);
        return *_rows;
    }

private:
    std::shared_ptr<std::vector<Json>> _rows; // never null
};

// Tables kept in memory and served with PostgREST's read and write semantics. Every committed
// insert, update and delete, through REST or through the write functions below, is reported
// to the change listener. A table's columns are fixed, as a database's are: declared, or those
// of the first rows it is given. A select, filter or order naming another column is refused
// with "42703", a written body naming one with "PGRST204".
class MemoryTables final {
public:
    using Where = std::function<bool(const Json &row)>;
    using ChangeListener = std::function<void(const RowChange &change)>;

    explicit MemoryTables(Clock &clock);
    ~MemoryTables();

    // The columns of the tables the database has ("schema.table"), in order: a table named here
    // takes these columns when it is made, whatever rows it is given.
    void setSchema(QHash<QString, QStringList> columns) { _schema = std::move(columns); }

    // Declares a table's columns, key, constraints and replica identity (rows already there stay,
    // with the missing columns filled in). Every function below that reads or writes a deferred
    // table's rows makes them first.
    void declare(const QString &schema, const QString &table, const TableSpec &spec);
    // A one-to-many relation: `childTable.foreignKey` references `parentTable.parentKey`. Selects
    // may then embed the children in a parent (an array) or the parent in a child (an object).
    void declareRelation(const QString &schema, const QString &childTable, const QString &foreignKey,
                         const QString &parentTable, const QString &parentKey = QStringLiteral("id"));

    // Replaces the rows (and the key). On a table that already existed, the difference is
    // reported as changes by primary key, as the database would report the same writes.
    void set(const QString &schema, const QString &table, Json rows,
             const QStringList &primaryKey = {QStringLiteral("id")});
    // Adds rows after the table's own (a new table takes them as `set` would), reporting what
    // `set` with the rows there followed by these would: an insert for a new key, an update for
    // a key there already. Seeds that add a few rows to a large table need no copy of it.
    void append(const QString &schema, const QString &table, Json rows);
    // A large table that most runs never read: it exists at once, and `rows` makes its rows the
    // first time anything reads or writes them (then it is a table like any other). A table that
    // already exists, or takes part in a relation, is set at once instead.
    void setDeferred(const QString &schema, const QString &table, std::function<Json()> rows,
                     const QStringList &primaryKey = {QStringLiteral("id")});
    // A table's rows, for another server's table of the same columns to hold without a copy
    // (`adoptRows`); none for an unknown table.
    TableRows sharedRows(const QString &schema, const QString &table);
    // What `set` with a copy of `rows` does to a declared table without rows, when `rows` are
    // complete in the columns it then has (those of a table declared alike, given the same key):
    // the table holds them as they are. False, and nothing done, for a table unknown, with rows
    // or not declared.
    bool adoptRows(const QString &schema, const QString &table, const TableRows &rows,
                   const QStringList &primaryKey = {QStringLiteral("id")});
    // Still waiting for its rows: whoever knows how they are made may answer without them.
    bool isDeferred(const QString &schema, const QString &table) const;
    bool has(const QString &schema, const QString &table) const;
    Json rows(const QString &schema, const QString &table);
    // The stored rows themselves, without a copy (empty for an unknown table). Valid until the
    // next write to any table.
    const std::vector<Json> &view(const QString &schema, const QString &table);
    // Changes with every write to the table (0 for an unknown table): what a reader keeps an
    // index under.
    quint64 revision(const QString &schema, const QString &table);
    QStringList primaryKey(const QString &schema, const QString &table) const;
    // Every table as "schema.table", and a table's columns in order (empty for an unknown table).
    QStringList tableNames() const;
    QStringList columns(const QString &schema, const QString &table);

    // Writes for scripted handlers; each raises its changes. `error` gets the database's refusal.
    std::optional<Json> insert(const QString &schema, const QString &table, const Json &row, QString *error = nullptr);
    Json update(const QString &schema, const QString &table, const Where &where, const Json &patch);
    // Each row its own patch (none: the row stays), in one pass: what one `update` per row
    // would do, without a scan of the table for each.
    using PatchOf = std::function<std::optional<Json>(const Json &row)>;
    void updateEach(const QString &schema, const QString &table, const PatchOf &patchOf);
    Json remove(const QString &schema, const QString &table, const Where &where);

    void setChangeListener(ChangeListener listener) { _listener = std::move(listener); }
    // Whether the listener has anyone to tell of a change to the table (unset: always): changes
    // nobody hears are not made, which spares a seed a copy of every row it writes.
    using Heard = std::function<bool(const QString &schema, const QString &table)>;
    void setChangeHeard(Heard heard) { _heard = std::move(heard); }

    // GET/HEAD read, POST insert or upsert, PATCH update, DELETE.
    Response handle(const Request &request, const QString &schema, const QString &table);

private:
    struct Table {
        TableSpec spec;
        bool declared = false;    // the columns are fixed
        QStringList columns;      // in order: declared, else as first seen
        QSet<QString> columnSet;
        TableRows rows;
        quint64 revision = 0;
        std::function<Json()> deferred; // the rows, until they are made
    };
    struct Relation {
        QString child;
        QString foreignKey;
        QString parent;
        QString parentKey;
    };
    Response read(const Request &request, const QString &schema, const QString &name, const Table &table) const;
    Response insertRequest(const Request &request, const QString &schema, const QString &name, Table &table);
    Response updateRequest(const Request &request, const QString &schema, const QString &name, Table &table);
    Response removeRequest(const Request &request, const QString &schema, const QString &name, Table &table);
    Response written(const Request &request, const QString &schema, const QString &name, int status,
                     const Json &rows) const;

    // Embeds and unknown columns of a select list, against this table and its relations.
    std::optional<Response> checkSelect(const QString &schema, const QString &name, const Table &table,
                                        const QList<postgrest::SelectItem> &select) const;
    // The row as the select list shows it, embeds included; nothing when an inner embed is empty.
    std::optional<Json> projectRow(const QString &schema, const QString &name, const Json &row,
                                   const QList<postgrest::SelectItem> &select) const;
    const Relation *relationBetween(const QString &schema, const QString &from, const QString &to,
                                    bool *toMany) const;

    // A table's columns as the rows spell them, each with the spec of its default (none: null).
    struct RowShape {
        std::vector<std::string> keys;
        std::vector<const ColumnSpec *> specs;
    };
    static RowShape shapeOf(const Table &table);
    static bool inColumnOrder(const Table &table, const Json &row);
    Json completeRow(const Table &table, const Json &row) const;
    Json completeRow(const RowShape &shape, Json &&row) const;
    // Brings every row to the table's columns, in order.
    void completeRows(const Table &table, TableRows &rows, size_t from = 0) const;
    void learnColumns(Table &table, const Json &row);
    // Appends rows; a table whose columns are not yet fixed takes those of the rows.
    void takeRows(const QString &key, Table &entry, Json rows);
    // Fixes the columns of a table the schema names (nothing for another table).
    void adoptSchema(const QString &key, Table &entry) const;
    Json keyOf(const Table &table, const Json &row) const;
    void report(const QString &schema, const QString &name, const Table &table, const QString &type,
                const Json &record, const Json &oldRecord) const;

    void touch(Table &table) { table.revision = ++_writes; }
    // Makes a deferred table's rows (no change is reported: they were there from the start).
    void settle(const QString &key);

    Clock &_clock;
    quint64 _writes = 0;
    QHash<QString, QStringList> _schema;           // "schema.table"
    QHash<QString, Table> _tables;                 // "schema.table"
    QHash<QString, QList<Relation>> _relations;    // by schema
    ChangeListener _listener;
    Heard _heard;

    bool heard(const QString &schema, const QString &table) const {
        return _listener && (!_heard || _heard(schema, table));
    }
};

} // namespace standin
