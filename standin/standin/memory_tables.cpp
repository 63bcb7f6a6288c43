/*
 * Keeps named tables of JSON rows in memory and answers PostgREST-style GET, HEAD, POST, PATCH and
 * DELETE requests on them, next to direct calls that seed, read and change the same tables. Tables
 * sit in one map under "schema.table", and a table may hold a function that makes its rows later;
 * settle() runs it before the rows are needed. Seeded and inserted rows are completed to the
 * table's columns in order, which later comparisons use as a fast path. A request is parsed and
 * checked in full before a row changes; then come the write, touch() and a report() to the
 * listener.
 */
#include "standin/memory_tables.h"

#include "standin/postgrest_query.h"

#include "runtime/clock/clock.h"
#include "runtime/ids/uuid.h"

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace standin {
namespace {

// Every lookup in the table map and in the known schema goes through this text, so table "a" of
// schema "s" is found under "s.a". Relations are the exception: they are grouped by schema alone.
QString tablesKey(const QString &schema, const QString &table) {
    return schema + QLatin1Char('.') + table;
}

Response tablesParseError(const QString &message) {
    return Response::postgrestError(400, QStringLiteral("PGRST100"), message);
}

// A column the table lacks, named in a select, a filter or an order.
Response undefinedColumn(const QString &table, const QString &column) {
    // The warning goes out besides the answer, so a wrong name in a request shows in the log even
    // when the caller drops the error body.
    qWarning("standin: 42703 column %s.%s does not exist", qPrintable(table), qPrintable(column));
    return Response::postgrestError(400, QStringLiteral("42703"),
                                    QStringLiteral("column %1.%2 does not exist").arg(table, column));
}

// A column the table lacks, named in a written body.
Response unknownWrittenColumn(const QString &table, const QString &column) {
    // A written body gets another code than a select or filter does: PGRST204 comes from the
    // schema cache, 42703 from the database.
    qWarning("standin: PGRST204 no column %s of %s", qPrintable(column), qPrintable(table));
    return Response::postgrestError(400, QStringLiteral("PGRST204"),
                                    QStringLiteral("Could not find the '%1' column of '%2' in the schema cache").arg(column, table));
}

// A key's columns as the rows name them, converted once for a scan over many rows.
std::vector<std::string> keyNames(const QStringList &columns) {
    std::vector<std::string> names;
    names.reserve(size_t(columns.size()));
    for (const QString &column : columns) names.push_back(column.toStdString());
    return names;
}

// A row's primary key as one text, or none when a key column is null (such a row matches no
// other, as in sameKey). Numbers are written as reals so that 1 and 1.0 are one key, as they
// compare equal.
std::optional<std::string> keyText(const Json &row, const std::vector<std::string> &columns) {
    // A table without a primary key has no key text, so its rows pair with nothing; sameKey()
    // gives the same answer for an empty column list.
    if (columns.empty()) return std::nullopt;
    std::string text;
    for (const std::string &column : columns) {
        const Json &value = json::member(row, column);
        if (value.is_null()) return std::nullopt;
        if (value.is_number()) {
            // std::to_string writes six decimals, so the integer 1 and the real 1.0 both become
            // "1.000000".
            text += std::to_string(value.get<double>());
        } else if (value.is_string()) {
            // Its length first, so that no string can end one key column and begin the next.
            const std::string &raw = value.get_ref<const std::string &>();
            // Key columns holding 1 and "xy" give 1.000000, a separator, then "2:xy after an
            // opening quote, and a final separator. The quote also keeps the string "1" apart from
            // the number 1.
            text += '"';
            text += std::to_string(raw.size());
            text += ':';
            text += raw;
        } else {
            text += json::dump(value).toStdString();
        }
        text += '\x1f';
    }
    return text;
}

// Null equals nothing here, as in an SQL unique constraint. Only the left side is tested for null:
// a null on the right differs from a left value that is not null.
bool sameKey(const Json &a, const Json &b, const std::vector<std::string> &columns) {
    if (columns.empty()) return false;
    for (const std::string &column : columns) {
        const Json &left = json::member(a, column);
        if (left.is_null() || left != json::member(b, column)) return false;
    }
    return true;
}

// Strings are written bare and other values as JSON, so columns a and b with 1 and "x" read "Key
// (a, b)=(1, x) already exists."
QString describeKey(const Json &row, const QStringList &columns) {
    QStringList values;
    for (const QString &column : columns) {
        const Json &value = json::member(row, column.toStdString());
        values.append(value.is_string() ? json::string(value) : QString::fromUtf8(json::dump(value)));
    }
    return QStringLiteral("Key (%1)=(%2) already exists.").arg(columns.join(QStringLiteral(", ")),
                                                             values.join(QStringLiteral(", ")));
}

// The single-object Accept header on a write: anything but one row is refused before commit.
std::optional<Response> refuseNotSingle(const Request &request, size_t count) {
    // Zero rows are refused as well as two or more. Callers must ask before they change the table,
    // since nothing here undoes a write.
    if (!postgrest::wantsSingleObject(request) || count == 1) return std::nullopt;
    return Response::postgrestError(406, QStringLiteral("PGRST116"),
                                    QStringLiteral("Cannot coerce the result to a single JSON object"),
                                    QStringLiteral("The result contains %1 rows").arg(count));
}

// The three count preferences are treated alike, so a caller needs one test to know whether to
// give a total or "*".
bool exactCount(const Request &request) {
    const QSet<QString> prefer = postgrest::preferences(request);
    return prefer.contains(QStringLiteral("count=exact")) || prefer.contains(QStringLiteral("count=planned")) ||
           prefer.contains(QStringLiteral("count=estimated"));
}

} // namespace

// The clock supplies the values of `now` column defaults and the commit time of each reported
// change.
MemoryTables::MemoryTables(Clock &clock) : _clock(clock) {}

MemoryTables::~MemoryTables() = default;

// The row holds exactly the table's columns, in order (seeds, rows written back).
bool MemoryTables::inColumnOrder(const Table &table, const Json &row) {
    // The sizes are compared first, so the loop below can index the columns by position without
    // running past their end.
    if (!row.is_object() || qsizetype(row.size()) != table.columns.size()) return false;
    qsizetype i = 0;
    for (auto it = row.begin(); it != row.end(); ++it, ++i)
        if (QLatin1String(it.key().data(), qsizetype(it.key().size())) != table.columns[i]) return false;
    return true;
}

// Columns are only added, in the order first met, and never removed. With columns [id], a row {id,
// name} gives [id, name]; a later {note, id} gives [id, name, note]. The list and the set must
// grow together, since one holds the order and the other answers lookups.
void MemoryTables::learnColumns(Table &table, const Json &row) {
    if (!row.is_object() || inColumnOrder(table, row)) return;
    for (auto it = row.begin(); it != row.end(); ++it) {
        const QString name = QString::fromStdString(it.key());
        if (table.columnSet.contains(name)) continue;
        table.columnSet.insert(name);
        table.columns.append(name);
    }
}

// Gives an undeclared table the columns the known schema lists for it. A table already declared
// keeps its own, so calling this again changes nothing.
void MemoryTables::adoptSchema(const QString &key, Table &entry) const {
    if (entry.declared) return;
    const auto known = _schema.constFind(key);
    if (known == _schema.constEnd()) return;
    entry.declared = true;
    entry.columns.clear();
    entry.columnSet.clear();
    for (const QString &column : *known) {
        if (entry.columnSet.contains(column)) continue;
        entry.columns.append(column);
        entry.columnSet.insert(column);
        // A column that already has a spec keeps it, default included; only the others get a plain
        // one.
        bool specified = false;
        for (const ColumnSpec &spec : entry.spec.columns) specified = specified || spec.name == column;
        if (!specified) entry.spec.columns.append(ColumnSpec::plain(column));
    }
}

// Appends rows to the table without reporting them: set() and append() compare and report
// afterwards, and settle() reports nothing. A value that is not an array adds no rows, and array
// elements that are not objects are skipped.
void MemoryTables::takeRows(const QString &key, Table &entry, Json rows) {
    adoptSchema(key, entry);
    // Read before the rows are stored, because the answer must hold for the whole batch: a later
    // row may still bring a new column while the first batch is being learned.
    const bool learning = !entry.declared;
    // The names a seeded value may have, as the rows spell them: asked of every field of every row.
    std::unordered_set<std::string> known;
    if (!learning)
        for (const QString &column : entry.columns) known.insert(column.toStdString());
    // These two mark what was there before, so that the completion at the end can start at the new
    // rows. With 3 rows stored and no new column it starts at index 3; with a new column it starts
    // at 0, as the old rows lack it too.
    const size_t first = entry.rows.size();
    const qsizetype columnsBefore = entry.columns.size();
    if (rows.is_array()) {
        std::vector<Json> &stored = entry.rows.edit();
        stored.reserve(stored.size() + rows.size());
        for (Json &row : rows) {
            if (!row.is_object()) continue;
            if (learning) learnColumns(entry, row);
            else if (!inColumnOrder(entry, row))
                for (auto field = row.begin(); field != row.end(); ++field)
                    if (!known.contains(field.key()))
                        qWarning("standin: %s has no column %s; the seeded value is dropped", qPrintable(key),
                                 field.key().c_str());
            stored.push_back(std::move(row));
        }
    }
    // A key column that no row mentions still becomes a column, and completion then fills it in.
    for (const QString &column : entry.spec.primaryKey)
        if (!entry.columnSet.contains(column)) {
            entry.columns.append(column);
            entry.columnSet.insert(column);
        }
    // The first rows a table without declared columns is given make its columns, as a table
    // created from a query would have; from then on they are fixed like any declared ones.
    if (learning && !entry.rows.empty()) {
        // An empty batch does not get here, so a table seeded with no rows goes on learning from
        // the next batch.
        entry.declared = true;
        for (const QString &column : entry.columns) {
            bool known = false;
            for (const ColumnSpec &spec : entry.spec.columns) known = known || spec.name == column;
            if (!known) entry.spec.columns.append(ColumnSpec::plain(column));
        }
    }
    // Rows already there are complete, unless the columns grew.
    completeRows(entry, entry.rows, entry.columns.size() == columnsBefore ? first : 0);
}

// Resolves names and defaults once, so that completing many rows does not search the specs for
// each of them. The shape points into the table's spec list and must not be used after that list
// changes.
MemoryTables::RowShape MemoryTables::shapeOf(const Table &table) {
    RowShape shape;
    shape.keys.reserve(size_t(table.columns.size()));
    shape.specs.reserve(size_t(table.columns.size()));
    for (const QString &column : table.columns) {
        shape.keys.push_back(column.toStdString());
        // The last spec of a name is the one that holds.
        const ColumnSpec *spec = nullptr;
        for (const ColumnSpec &candidate : table.spec.columns)
            if (candidate.name == column) spec = &candidate;
        shape.specs.push_back(spec);
    }
    return shape;
}

void MemoryTables::completeRows(const Table &table, TableRows &rows, size_t from) const {
    // Rows already in column order are passed over before edit() is called, so a table whose rows
    // all fit is only read and no shape is built.
    std::optional<RowShape> shape; // made once, for the first row that needs it
    for (size_t i = from; i < rows.size(); ++i) {
        if (inColumnOrder(table, rows[i])) continue;
        if (!shape) shape = shapeOf(table);
        Json &row = rows.edit()[i];
        row = completeRow(*shape, std::move(row));
    }
}

// Every known column in order, from the row or its default.
Json MemoryTables::completeRow(const Table &table, const Json &row) const {
    // This form leaves the caller's row as it is: a fitting row is returned as a copy, and any
    // other is copied before its values are moved out.
    if (inColumnOrder(table, row)) return row;
    return completeRow(shapeOf(table), Json(row));
}

// The row's own values are moved into place: the caller gives the row up.
Json MemoryTables::completeRow(const RowShape &shape, Json &&row) const {
    // The result is built from the shape, not from the row, so fields the table does not know are
    // left out. A row that is not an object comes out as defaults only.
    Json out = Json::object();
    Json::object_t &members = out.get_ref<Json::object_t &>();
    members.reserve(shape.keys.size());
    const bool object = row.is_object();
    for (size_t i = 0; i < shape.keys.size(); ++i) {
        const std::string &key = shape.keys[i];
        if (object) {
            // A field that is present wins even when it is null, so an explicit null does not
            // bring in the column's default.
            const auto found = row.find(key);
            if (found != row.end()) {
                members.emplace(key, std::move(*found));
                continue;
            }
        }
        const ColumnSpec *spec = shape.specs[i];
        // Columns added from a primary key may have no spec; they are filled with null.
        if (!spec) {
            members.emplace(key, nullptr);
            continue;
        }
        // `now` and `uuid` are worked out for each row and column, so two rows completed together
        // get different identifiers. With columns id (uuid) and n (value 5), the row {} becomes a
        // new id and n = 5.
        switch (spec->kind) {
        case ColumnSpec::Default::null: members.emplace(key, nullptr); break;
        case ColumnSpec::Default::value: members.emplace(key, spec->value); break;
        case ColumnSpec::Default::now: members.emplace(key, _clock.now().toIsoUtcMicros()); break;
        case ColumnSpec::Default::uuid: members.emplace(key, uuid::v4()); break;
        }
    }
    return out;
}

// The reduced old row that report() sends when the table does not have full replica identity. With
// primary key (id), the row {id: 7, name: "a"} becomes {id: 7}.
Json MemoryTables::keyOf(const Table &table, const Json &row) const {
    Json key = Json::object();
    for (const QString &column : table.spec.primaryKey) key[column.toStdString()] = json::member(row, column.toStdString());
    return key;
}

void MemoryTables::report(const QString &schema, const QString &name, const Table &table, const QString &type,
                          const Json &record, const Json &oldRecord) const {
    // Asked first so that a table nobody listens to costs no copies of its rows.
    if (!heard(schema, name)) return;
    RowChange change;
    change.schema = schema;
    change.table = name;
    change.type = type;
    // An INSERT has an empty old record and a DELETE an empty new one; both are objects, not null.
    // UPDATE and DELETE carry either the full old row or its key, by the table's replica identity.
    change.record = type == QLatin1String("DELETE") ? Json::object() : record;
    if (type == QLatin1String("INSERT")) change.oldRecord = Json::object();
    else change.oldRecord = table.spec.fullReplicaIdentity ? oldRecord : keyOf(table, oldRecord);
    change.commitTimestamp = _clock.now().toIsoUtc();
    // The listener runs before this returns. Callers must therefore have the row stored and
    // touch() called before they report it.
    _listener(change);
}

// Makes the rows a table was promised, once. Methods that read or change rows call it before they
// look the table up, because it can add to the table map.
void MemoryTables::settle(const QString &key) {
    const auto it = _tables.find(key);
    if (it == _tables.end() || !it->deferred) return;
    // The function is taken out and the field cleared before it runs, so a maker that reads its
    // own table finds nothing deferred and does not start itself again.
    const std::function<Json()> make = std::move(it->deferred);
    it->deferred = nullptr;
    Json rows = make();
    // The table is looked up again because the maker may have added other tables, which can leave
    // the earlier iterator invalid.
    Table &entry = _tables[key];
    takeRows(key, entry, std::move(rows));
    touch(entry);
}

// Registers a table whose rows are made at first need. Only a new table without relations can
// wait; otherwise the rows are made now and handed to set().
void MemoryTables::setDeferred(const QString &schema, const QString &table, std::function<Json()> rows,
                               const QStringList &primaryKey) {
    const QString key = tablesKey(schema, table);
    // Embeds walk the related table's rows without settling it, so a table on either side of a
    // relation must hold its rows from the start.
    bool related = false;
    for (const Relation &relation : _relations.value(schema))
        related = related || relation.child == table || relation.parent == table;
    // An existing table is replaced at once because set() has to compare old and new rows to
    // report the difference. A missing function means an empty table.
    if (_tables.contains(key) || related || !rows) {
        set(schema, table, rows ? rows() : Json::array(), primaryKey);
        return;
    }
    Table &entry = _tables[key];
    entry.spec.primaryKey = primaryKey;
    // With the columns known now, columns() can answer later without running the function.
    adoptSchema(key, entry);
    entry.deferred = std::move(rows);
    touch(entry);
}

// Hands out the table's row holder instead of building a JSON array as rows() does. An unknown
// table gives an empty holder.
TableRows MemoryTables::sharedRows(const QString &schema, const QString &table) {
    const QString key = tablesKey(schema, table);
    settle(key);
    const auto it = _tables.constFind(key);
    return it == _tables.constEnd() ? TableRows() : it->rows;
}

// Takes a ready set of rows in place of set(), and returns false when the caller has to use
// another way. The rows are stored as given: nothing here completes or reorders them, so they
// should already hold this table's columns in order.
bool MemoryTables::adoptRows(const QString &schema, const QString &table, const TableRows &rows,
                             const QStringList &primaryKey) {
    const QString key = tablesKey(schema, table);
    settle(key);
    const auto it = _tables.find(key);
    // Only a declared table without rows qualifies: its columns need no learning, and there are no
    // old rows to compare with.
    if (it == _tables.end() || !it->declared || !it->rows.empty()) return false;
    Table &entry = *it;
    // What `set` and `takeRows` make of a declared table's metadata: the key, and its columns.
    entry.spec.primaryKey = primaryKey;
    for (const QString &column : entry.spec.primaryKey)
        if (!entry.columnSet.contains(column)) {
            entry.columns.append(column);
            entry.columnSet.insert(column);
        }
    entry.rows = rows;
    touch(entry);
    // As `set` reports them: the table was there, without rows, so every row is an insert.
    if (heard(schema, table) && !primaryKey.isEmpty())
        for (const Json &row : entry.rows) report(schema, table, entry, QStringLiteral("INSERT"), row, Json::object());
    return true;
}

// Looks without settling, since making the rows would change the answer.
bool MemoryTables::isDeferred(const QString &schema, const QString &table) const {
    const auto it = _tables.constFind(tablesKey(schema, table));
    return it != _tables.constEnd() && bool(it->deferred);
}

void MemoryTables::declare(const QString &schema, const QString &table, const TableSpec &spec) {
    // Deferred rows are made under the columns the table had before, and are then brought to the
    // new ones below with all other rows.
    settle(tablesKey(schema, table));
    Table &entry = _tables[tablesKey(schema, table)];
    // A spec without columns keeps the ones the table already has (its key, constraints and
    // replica identity change only).
    const QList<ColumnSpec> kept = entry.spec.columns;
    entry.spec = spec;
    if (spec.columns.isEmpty()) entry.spec.columns = kept;
    if (!spec.columns.isEmpty()) {
        // The spec's columns replace the old list entirely, and a name given twice counts at its
        // first place. shapeOf() takes the default from the last spec of that name.
        entry.declared = true;
        entry.columns.clear();
        entry.columnSet.clear();
        for (const ColumnSpec &column : spec.columns) {
            if (entry.columnSet.contains(column.name)) continue;
            entry.columns.append(column.name);
            entry.columnSet.insert(column.name);
        }
    } else {
        // Reached when the spec names no columns; a table that is already declared is left alone
        // by this call.
        adoptSchema(tablesKey(schema, table), entry);
    }
    for (const QString &column : entry.spec.primaryKey)
        if (!entry.columnSet.contains(column)) {
            entry.columns.append(column);
            entry.columnSet.insert(column);
        }
    // All rows are checked again, from the first. If columns (id, a) become (id, b) with default 5
    // for b, the row {id: 1, a: 2} turns into {id: 1, b: 5}: the value of a is gone. No change is
    // reported.
    completeRows(entry, entry.rows);
    touch(entry);
}

void MemoryTables::declareRelation(const QString &schema, const QString &childTable, const QString &foreignKey,
                                   const QString &parentTable, const QString &parentKey) {
    // Embeds read the related rows directly.
    settle(tablesKey(schema, childTable));
    // Together with the test in setDeferred() this keeps both sides of a relation filled,
    // whichever of the two calls comes first.
    settle(tablesKey(schema, parentTable));
    // Order matters when two relations join the same pair of tables: relationBetween() returns the
    // first that fits.
    _relations[schema].append(Relation{childTable, foreignKey, parentTable, parentKey});
}

// Replaces the rows and key of a table but keeps its columns and their defaults. The listener
// hears the difference between old and new rows, not a delete and insert of everything.
void MemoryTables::set(const QString &schema, const QString &table, Json rows, const QStringList &primaryKey) {
    const QString key = tablesKey(schema, table);
    settle(key); // the rows it replaces are reported
    // Must be asked before the next line, which creates the table when it is missing. A new table
    // reports nothing.
    const bool existed = _tables.contains(key);
    Table &entry = _tables[key];
    const TableRows before = std::move(entry.rows);
    // A moved-from holder has no promised content, so it is reset: takeRows() appends and must
    // start from empty.
    entry.rows = TableRows();
    entry.spec.primaryKey = primaryKey;
    takeRows(key, entry, std::move(rows));
    touch(entry);
    if (!existed || !heard(schema, table) || primaryKey.isEmpty()) return;
    // The writes this replacement amounts to, by primary key.
    std::vector<bool> seen(before.size(), false);
    const std::vector<std::string> keyColumns = keyNames(primaryKey);
    // The first old row of each key, found by its text: seeding replaces tables of thousands of
    // rows, and a scan per row made that quadratic.
    std::unordered_map<std::string, size_t> firstOfKey;
    firstOfKey.reserve(before.size());
    // Where old rows share a key, the first one is paired and the others are later reported as
    // deleted. Old rows with a null key are not entered and end up deleted as well.
    for (size_t i = 0; i < before.size(); ++i)
        if (const std::optional<std::string> text = keyText(before[i], keyColumns)) firstOfKey.try_emplace(*text, i);
    // Old ids 1 and 2 against new ids 2 (changed) and 3 give UPDATE 2, INSERT 3, then DELETE 1.
    // New rows are reported in their own order and deletions follow; a row that is equal on both
    // sides is silent.
    for (const Json &row : entry.rows) {
        const std::optional<std::string> text = keyText(row, keyColumns);
        const auto found = text ? firstOfKey.find(*text) : firstOfKey.end();
        if (found == firstOfKey.end()) {
            report(schema, table, entry, QStringLiteral("INSERT"), row, Json::object());
            continue;
        }
        const auto old = before.begin() + std::ptrdiff_t(found->second);
        seen[found->second] = true;
        if (*old != row) report(schema, table, entry, QStringLiteral("UPDATE"), row, *old);
    }
    for (size_t i = 0; i < before.size(); ++i)
        if (!seen[i]) report(schema, table, entry, QStringLiteral("DELETE"), Json::object(), before[i]);
}

// Adds rows and keeps the stored ones. For an unknown table this is a plain set() with the default
// primary key argument.
void MemoryTables::append(const QString &schema, const QString &table, Json rows) {
    const QString key = tablesKey(schema, table);
    settle(key);
    const auto it = _tables.find(key);
    if (it == _tables.end()) {
        set(schema, table, std::move(rows));
        return;
    }
    Table &entry = *it;
    // takeRows() puts new rows at the end, so indexes below this mark are the old rows and those
    // from it on are new.
    const size_t first = entry.rows.size();
    takeRows(key, entry, std::move(rows));
    touch(entry);
    if (!heard(schema, table) || entry.spec.primaryKey.isEmpty()) return;
    // The changes `set` would report for the same rows: the rows there stay as they are.
    const std::vector<std::string> keyColumns = keyNames(entry.spec.primaryKey);
    std::unordered_map<std::string, size_t> firstOfKey;
    firstOfKey.reserve(first);
    // Only old rows are entered, so two new rows with one key are both compared with the old row
    // and not with each other.
    for (size_t i = 0; i < first; ++i)
        if (const std::optional<std::string> text = keyText(entry.rows[i], keyColumns)) firstOfKey.try_emplace(*text, i);
    for (size_t i = first; i < entry.rows.size(); ++i) {
        const Json &row = entry.rows[i];
        const std::optional<std::string> text = keyText(row, keyColumns);
        const auto found = text ? firstOfKey.find(*text) : firstOfKey.end();
        // A key already stored with equal values is not reported at all; with other values it
        // counts as an UPDATE from the old row to the new.
        if (found == firstOfKey.end()) report(schema, table, entry, QStringLiteral("INSERT"), row, Json::object());
        else if (entry.rows[found->second] != row)
            report(schema, table, entry, QStringLiteral("UPDATE"), row, entry.rows[found->second]);
    }
}

bool MemoryTables::has(const QString &schema, const QString &table) const {
    return _tables.contains(tablesKey(schema, table));
}

// Builds a separate array, so the caller may change it without touching the table. view() avoids
// that copy.
Json MemoryTables::rows(const QString &schema, const QString &table) {
    settle(tablesKey(schema, table));
    Json out = Json::array();
    const auto it = _tables.constFind(tablesKey(schema, table));
    if (it != _tables.constEnd())
        for (const Json &row : it->rows) out.push_back(row);
    return out;
}

const std::vector<Json> &MemoryTables::view(const QString &schema, const QString &table) {
    settle(tablesKey(schema, table));
    // The function returns a reference, so an unknown table needs an empty vector that outlives
    // the call.
    static const std::vector<Json> none;
    const auto it = _tables.constFind(tablesKey(schema, table));
    return it == _tables.constEnd() ? none : it->rows.read();
}

// Rows are made before the number is read, so it belongs to the rows that a following read will
// see. An unknown table gives 0.
quint64 MemoryTables::revision(const QString &schema, const QString &table) {
    settle(tablesKey(schema, table));
    const auto it = _tables.constFind(tablesKey(schema, table));
    return it == _tables.constEnd() ? 0 : it->revision;
}

// Answers for a deferred table without making its rows, since setDeferred() stores the key at
// once.
QStringList MemoryTables::primaryKey(const QString &schema, const QString &table) const {
    const auto it = _tables.constFind(tablesKey(schema, table));
    return it == _tables.constEnd() ? QStringList() : it->spec.primaryKey;
}

// The names are the full "schema.table" keys, sorted as text because the map's own order is not
// relied on.
QStringList MemoryTables::tableNames() const {
    QStringList names = _tables.keys();
    names.sort();
    return names;
}

QStringList MemoryTables::columns(const QString &schema, const QString &table) {
    const QString key = tablesKey(schema, table);
    // A deferred table whose columns are fixed answers without making its rows.
    if (const auto held = _tables.constFind(key); held != _tables.constEnd() && !held->declared) settle(key);
    const auto it = _tables.constFind(key);
    return it == _tables.constEnd() ? QStringList() : it->columns;
}

// Inserts one row for a direct caller, under the table's constraints. A refusal logs a warning,
// fills `error` when one is given, returns no value and leaves the rows as they were.
std::optional<Json> MemoryTables::insert(const QString &schema, const QString &table, const Json &row, QString *error) {
    settle(tablesKey(schema, table));
    const auto it = _tables.find(tablesKey(schema, table));
    const auto fail = [&](const QString &message) -> std::optional<Json> {
        qWarning("standin: insert into %s.%s refused: %s", qPrintable(schema), qPrintable(table), qPrintable(message));
        if (error) *error = message;
        return std::nullopt;
    };
    if (it == _tables.end()) return fail(QStringLiteral("relation \"%1.%2\" does not exist").arg(schema, table));
    if (!row.is_object()) return fail(QStringLiteral("a row is an object"));
    Table &entry = *it;
    // An unknown field refuses the whole row here, where seeding drops the value with a warning.
    // It has to be checked before completeRow(), which would leave the field out unseen.
    for (auto field = row.begin(); field != row.end(); ++field)
        if (!entry.columnSet.contains(QString::fromStdString(field.key())))
            return fail(QStringLiteral("column \"%1\" of relation \"%2\" does not exist")
                            .arg(QString::fromStdString(field.key()), table));
    Json stored = completeRow(entry, row);
    // Applies only when the primary key is exactly the column id. It also covers an id given as
    // null, which completeRow() keeps.
    if (entry.spec.primaryKey == QStringList{QStringLiteral("id")} && json::member(stored, "id").is_null())
        stored["id"] = uuid::v4();
    QList<QStringList> constraints = entry.spec.unique;
    // The primary key is checked as one more constraint, ahead of the unique ones.
    constraints.prepend(entry.spec.primaryKey);
    for (const QStringList &constraint : constraints) {
        const std::vector<std::string> columns = keyNames(constraint);
        // A null in the new row's key matches no row. Stored rows hold the table's columns in
        // order, so each key column is read at its place, not looked up by name in every row.
        bool comparable = !columns.empty();
        // Holds for each key column its index in the table and the new row's value. With columns
        // (id, a, b) and the constraint (a, b) the indexes are 1 and 2. The pointers go into
        // `stored`, which must not change until the scan is over.
        std::vector<std::pair<qsizetype, const Json *>> places;
        for (size_t c = 0; comparable && c < columns.size(); ++c) {
            const Json &value = json::member(stored, columns[c]);
            comparable = !value.is_null();
            places.emplace_back(entry.columns.indexOf(constraint[qsizetype(c)]), &value);
        }
        if (!comparable) continue;
        // Compares by position and returns at the first value that differs. A stored row that does
        // not have the expected size or name at a place is compared by name through sameKey(), so
        // the answer does not depend on the layout.
        const auto duplicate = [&](const Json &other) {
            if (!other.is_object() || qsizetype(other.size()) != entry.columns.size()) return sameKey(other, stored, columns);
            const Json::object_t &members = other.get_ref<const Json::object_t &>();
            for (size_t c = 0; c < places.size(); ++c) {
                const auto [place, value] = places[c];
                if (place < 0) return sameKey(other, stored, columns);
                const auto &member = *(members.begin() + place);
                if (member.first != columns[c]) return sameKey(other, stored, columns);
                if (member.second != *value) return false;
            }
            return true;
        };
        for (const Json &other : entry.rows)
            if (duplicate(other))
                return fail(QStringLiteral("duplicate key value violates unique constraint \"%1_pkey\"").arg(table));
    }
    // A copy goes into the table, because `stored` is still needed for the report and as the
    // return value.
    entry.rows.edit().push_back(stored);
    touch(entry);
    report(schema, table, entry, QStringLiteral("INSERT"), stored, Json::object());
    return stored;
}

// Changes the rows that `where` accepts, or all rows when it is empty, and returns them as they
// are afterwards. An unknown table or a patch that is not an object gives an empty array.
Json MemoryTables::update(const QString &schema, const QString &table, const Where &where, const Json &patch) {
    settle(tablesKey(schema, table));
    Json result = Json::array();
    const auto it = _tables.find(tablesKey(schema, table));
    if (it == _tables.end() || !patch.is_object()) return result;
    Table &entry = *it;
    // A script that names a column the table lacks is at fault: the value goes nowhere.
    for (auto field = patch.begin(); field != patch.end(); ++field)
        if (!entry.columnSet.contains(QString::fromStdString(field.key())))
            qWarning("standin: %s.%s has no column %s; the update leaves it out", qPrintable(schema), qPrintable(table),
                     field.key().c_str());
    for (size_t i = 0; i < entry.rows.size(); ++i) {
        if (where && !where(entry.rows[i])) continue;
        Json &row = entry.rows.edit()[i];
        // The old row must be copied before the patch, since `row` refers to the stored one and
        // report() needs both states.
        const Json old = row;
        // Skipping unknown names keeps the row at exactly the table's columns, in their order, as
        // assigning to a present key does not move it.
        for (auto field = patch.begin(); field != patch.end(); ++field)
            if (entry.columnSet.contains(QString::fromStdString(field.key()))) row[field.key()] = field.value();
        touch(entry);
        result.push_back(row);
        report(schema, table, entry, QStringLiteral("UPDATE"), row, old);
    }
    return result;
}

// Like update(), but the patch is worked out from each row. Returning no value leaves that row
// unchanged and unreported.
void MemoryTables::updateEach(const QString &schema, const QString &table, const PatchOf &patchOf) {
    settle(tablesKey(schema, table));
    const auto it = _tables.find(tablesKey(schema, table));
    if (it == _tables.end()) return;
    Table &entry = *it;
    for (size_t i = 0; i < entry.rows.size(); ++i) {
        // The function sees the row as stored, before this step edits it; rows earlier in the
        // table have had their patches already.
        const std::optional<Json> patch = patchOf(entry.rows[i]);
        if (!patch || !patch->is_object()) continue;
        Json &row = entry.rows.edit()[i];
        const Json old = row;
        for (auto field = patch->begin(); field != patch->end(); ++field) {
            if (entry.columnSet.contains(QString::fromStdString(field.key()))) row[field.key()] = field.value();
            else
                qWarning("standin: %s.%s has no column %s; the update leaves it out", qPrintable(schema),
                         qPrintable(table), field.key().c_str());
        }
        touch(entry);
        report(schema, table, entry, QStringLiteral("UPDATE"), row, old);
    }
}

// Takes out the rows that `where` accepts, or all rows when it is empty, and returns them in table
// order.
Json MemoryTables::remove(const QString &schema, const QString &table, const Where &where) {
    settle(tablesKey(schema, table));
    Json result = Json::array();
    const auto it = _tables.find(tablesKey(schema, table));
    if (it == _tables.end()) return result;
    Table &entry = *it;
    // The condition is run over the whole table before a row is moved, so it never sees an emptied
    // row.
    std::vector<size_t> hits;
    for (size_t i = 0; i < entry.rows.size(); ++i)
        if (!where || where(entry.rows[i])) hits.push_back(i);
    if (!hits.empty()) {
        std::vector<Json> &rows = entry.rows.edit();
        std::vector<Json> kept;
        // Hits are in ascending order, so one cursor is enough. With rows A, B, C, D and hits 1
        // and 3, B and D go to the result and A and C are kept in order.
        size_t next = 0;
        for (size_t i = 0; i < rows.size(); ++i) {
            if (next < hits.size() && hits[next] == i) {
                result.push_back(std::move(rows[i]));
                ++next;
            } else {
                kept.push_back(std::move(rows[i]));
            }
        }
        rows = std::move(kept);
    }
    touch(entry);
    // Reported from the result after the table has its new rows, so a listener that reads the
    // table no longer finds them.
    for (const Json &row : result) report(schema, table, entry, QStringLiteral("DELETE"), Json::object(), row);
    return result;
}

// Entry point for requests on one table. The four handlers below take the table by reference and
// do not settle it, so it has to be done here, before the lookup.
Response MemoryTables::handle(const Request &request, const QString &schema, const QString &table) {
    settle(tablesKey(schema, table));
    auto it = _tables.find(tablesKey(schema, table));
    if (it == _tables.end())
        return Response::postgrestError(
            404, QStringLiteral("PGRST205"),
            QStringLiteral("Could not find the table '%1.%2' in the schema cache").arg(schema, table));
    if (request.method == "GET" || request.method == "HEAD") return read(request, schema, table, *it);
    if (request.method == "POST") return insertRequest(request, schema, table, *it);
    if (request.method == "PATCH") return updateRequest(request, schema, table, *it);
    if (request.method == "DELETE") return removeRequest(request, schema, table, *it);
    return Response::postgrestError(405, QStringLiteral("PGRST117"),
                                    QStringLiteral("Unsupported HTTP method: %1").arg(QString::fromLatin1(request.method)));
}

// Finds how `from` reaches `to`, and sets `toMany` only when a relation is found. If orders is the
// child of customers, customers to orders is to-many and orders to customers is to-one.
const MemoryTables::Relation *MemoryTables::relationBetween(const QString &schema, const QString &from,
                                                            const QString &to, bool *toMany) const {
    const auto relations = _relations.constFind(schema);
    if (relations == _relations.constEnd()) return nullptr;
    for (const Relation &relation : *relations) {
        // The parent side is tested first, so a table related to itself is read as to-many.
        if (relation.parent == from && relation.child == to) {
            *toMany = true;
            return &relation;
        }
        if (relation.child == from && relation.parent == to) {
            *toMany = false;
            return &relation;
        }
    }
    return nullptr;
}

// Checks a select against the tables, going down into embeds, and returns the refusal or nothing.
// Writes call it before they change rows, so a wrong select cannot fail after the data has
// changed.
std::optional<Response> MemoryTables::checkSelect(const QString &schema, const QString &name, const Table &table,
                                                  const QList<postgrest::SelectItem> &select) const {
    for (const postgrest::SelectItem &item : select) {
        if (!item.embedded) {
            if (item.column != QStringLiteral("*") && !table.columnSet.contains(item.column))
                return undefinedColumn(name, item.column);
            continue;
        }
        bool toMany = false;
        // Inside an embed the item's column is the name of the related table, looked up in the
        // same schema.
        const Relation *relation = relationBetween(schema, name, item.column, &toMany);
        const auto related = _tables.constFind(tablesKey(schema, item.column));
        if (!relation || related == _tables.constEnd())
            return Response::postgrestError(
                400, QStringLiteral("PGRST200"),
                QStringLiteral("Could not find a relationship between '%1' and '%2' in the schema cache").arg(name, item.column),
                QStringLiteral("Searched for a foreign key relationship between '%1' and '%2' in the schema '%3', but no "
                               "matches were found.")
                    .arg(name, item.column, schema));
        const QList<postgrest::SelectItem> children(item.children.begin(), item.children.end());
        if (auto refusal = checkSelect(schema, item.column, *related, children)) return refusal;
    }
    return std::nullopt;
}

// Builds the shown form of one row, with embeds added by calling itself for the related rows. No
// value means an inner embed found nothing and the caller must leave the row out.
std::optional<Json> MemoryTables::projectRow(const QString &schema, const QString &name, const Json &row,
                                             const QList<postgrest::SelectItem> &select) const {
    Json out = postgrest::project(row, select);
    for (const postgrest::SelectItem &item : select) {
        if (!item.embedded) continue;
        bool toMany = false;
        const Relation *relation = relationBetween(schema, name, item.column, &toMany);
        const auto related = _tables.constFind(tablesKey(schema, item.column));
        // checkSelect() has refused such an item already on the request paths, so this only guards
        // the dereference of `related`.
        if (!relation || related == _tables.constEnd()) continue;
        const QList<postgrest::SelectItem> children(item.children.begin(), item.children.end());
        const bool inner = item.hint == QStringLiteral("inner");
        if (toMany) {
            const Json &key = json::member(row, relation->parentKey.toStdString());
            Json found = Json::array();
            // A null key matches no row, not even one whose foreign key is null too.
            if (!key.is_null())
                for (const Json &other : related->rows)
                    if (json::member(other, relation->foreignKey.toStdString()) == key)
                        if (auto projected = projectRow(schema, item.column, other, children))
                            found.push_back(std::move(*projected));
            // Without the inner hint a row with no children stays and shows an empty array. A
            // child dropped by its own inner embed does not count as found.
            if (inner && found.empty()) return std::nullopt;
            out[item.alias.toStdString()] = found;
        } else {
            const Json &key = json::member(row, relation->foreignKey.toStdString());
            Json found;
            if (!key.is_null())
                for (const Json &other : related->rows)
                    if (json::member(other, relation->parentKey.toStdString()) == key) {
                        if (auto projected = projectRow(schema, item.column, other, children)) found = *projected;
                        // The parent key is taken to name one row, so the scan ends at the first
                        // match, even if that parent was itself dropped by an inner embed and null
                        // is shown.
                        break;
                    }
            // The to-one form of the same rule: a missing parent shows as null, or drops the row
            // when the embed is inner.
            if (inner && found.is_null()) return std::nullopt;
            out[item.alias.toStdString()] = found;
        }
    }
    return out;
}

// Runs filter, order, projection and paging in that order, after all names have been checked, so
// an unknown column is an error even when the table is empty.
Response MemoryTables::read(const Request &request, const QString &schema, const QString &name, const Table &table) const {
    QString error;
    const auto filter = postgrest::parseFilters(request.query, &error);
    if (!filter) return tablesParseError(error);
    const auto order = postgrest::parseOrder(request.queryValue(QStringLiteral("order")), &error);
    if (!order) return tablesParseError(error);
    const auto select = postgrest::parseSelect(request.queryValue(QStringLiteral("select")), &error);
    if (!select) return tablesParseError(error);
    QSet<QString> used;
    postgrest::collectColumns(*filter, used);
    // An order on a JSON path is checked by its column: "data->a" looks for "data".
    for (const auto &term : *order) used.insert(term.column.split(QStringLiteral("->")).first());
    for (const QString &column : used)
        if (!table.columnSet.contains(column)) return undefinedColumn(name, column);
    if (auto refusal = checkSelect(schema, name, table, *select)) return *refusal;

    std::vector<Json> selected;
    for (const Json &row : table.rows)
        if (postgrest::matches(*filter, row)) selected.push_back(row);
    // Sorting comes before projection because a request may order by a column it does not select.
    postgrest::sortRows(selected, *order);
    std::vector<Json> projectedRows;
    projectedRows.reserve(selected.size());
    for (const Json &row : selected)
        if (auto projected = projectRow(schema, name, row, *select)) projectedRows.push_back(std::move(*projected));
    // Counted after projection, since inner embeds drop rows there. Paging on the filtered rows
    // instead would give short pages and a wrong total.
    const qint64 total = qint64(projectedRows.size());

    // limit/offset, narrowed further by a Range header
    qint64 first = 0;
    qint64 last = -1; // inclusive; -1 for open-ended
    bool ok = true;
    if (request.query.hasQueryItem(QStringLiteral("offset"))) {
        first = request.queryValue(QStringLiteral("offset")).toLongLong(&ok);
        if (!ok || first < 0) return tablesParseError(QStringLiteral("\"failed to parse offset\""));
    }
    if (request.query.hasQueryItem(QStringLiteral("limit"))) {
        const qint64 limit = request.queryValue(QStringLiteral("limit")).toLongLong(&ok);
        if (!ok || limit < 0 || limit > (qint64(1) << 40)) return tablesParseError(QStringLiteral("\"failed to parse limit\""));
        // `last` is inclusive, so offset 20 with limit 10 gives 20 to 29.
        last = first + limit - 1;
    }
    const QByteArray range = request.header("range").trimmed();
    if (!range.isEmpty()) {
        // Takes "0-9" as well as "items=0-9": without "=" indexOf() gives -1 and the text is read
        // from position 0. A start that is not a number leaves the range unused.
        const QList<QByteArray> bounds = range.mid(range.indexOf('=') + 1).split('-');
        bool okFrom = false;
        const qint64 from = bounds.value(0).trimmed().toLongLong(&okFrom);
        if (okFrom && from >= 0) {
            // The header can only narrow the page. Offset 5 with limit 10 gives 5 to 14; with the
            // range 0-9 that becomes 5 to 9. An open range such as "5-" moves the start only.
            first = std::max(first, from);
            bool okTo = false;
            const qint64 to = bounds.value(1).trimmed().toLongLong(&okTo);
            if (okTo) last = last < 0 ? to : std::min(last, to);
        }
    }
    // Planned and estimated counts are exact here: the tables are small.
    const bool exact = exactCount(request);
    // An offset past the end is an error only when a count was asked for and there are rows at
    // all; otherwise the answer is an empty page.
    if (first > 0 && first >= total && total > 0 && exact)
        return Response::postgrestError(416, QStringLiteral("PGRST103"), QStringLiteral("Requested range not satisfiable"),
                                        QStringLiteral("An offset of %1 was requested, but there are only %2 rows.")
                                            .arg(first)
                                            .arg(total));
    Json rows = Json::array();
    // Capped at the last row there is. With 12 rows and a page of 10 to 19, `end` is 11 and two
    // rows are shown; with no rows it is -1 and the loop does not run.
    const qint64 end = last < 0 ? total - 1 : std::min(last, total - 1);
    for (qint64 i = first; i <= end; ++i) rows.push_back(projectedRows[size_t(i)]);

    Response response = Response::json(rows, 200);
    const qint64 shown = qint64(rows.size());
    const QString totalText = exact ? QString::number(total) : QStringLiteral("*");
    response.headers.insert("content-range", (shown == 0 ? QStringLiteral("*/%1").arg(totalText)
                                                         : QStringLiteral("%1-%2/%3").arg(first).arg(first + shown - 1).arg(totalText))
                                                 .toUtf8());
    // Without a count the client is not told that rows are left, and the status stays 200.
    if (exact && shown < total) response.status = 206;
    // Cleared only now, so that HEAD carries the same Content-Range and status as the GET would.
    if (request.method == "HEAD") response.body.clear();
    return postgrest::shapeResult(request, response);
}

// The answer of a committed write: the count in Content-Range, the rows when asked for.
Response MemoryTables::written(const Request &request, const QString &schema, const QString &name, int status,
                               const Json &rows) const {
    // The count is taken from the rows written, not from those shown, as an inner embed may drop
    // some of them below.
    const QSet<QString> prefer = postgrest::preferences(request);
    const QByteArray contentRange =
        exactCount(request) ? "*/" + QByteArray::number(qint64(rows.size())) : QByteArray("*/*");
    if (!prefer.contains(QStringLiteral("return=representation"))) {
        // Without a representation a 201 stays and any other status becomes 204, so an update or
        // delete passed in with 200 answers 204.
        Response response = Response::empty(status == 201 ? 201 : 204);
        response.headers.insert("content-range", contentRange);
        return response;
    }
    QString error;
    const auto select = postgrest::parseSelect(request.queryValue(QStringLiteral("select")), &error);
    Json projected = Json::array();
    // The callers have parsed and checked this same select before writing, so it is not refused
    // here, where the change has already been made.
    if (select)
        for (const Json &row : rows)
            if (auto shown = projectRow(schema, name, row, *select)) projected.push_back(std::move(*shown));
    Response response = Response::json(projected, status);
    response.headers.insert("content-range", contentRange);
    return postgrest::shapeResult(request, response);
}

// Handles plain inserts, upserts and ignored duplicates for one row or many. All rows are worked
// out beside the table first, so a refusal at the last row leaves the table as it was.
Response MemoryTables::insertRequest(const Request &request, const QString &schema, const QString &name, Table &table) {
    const auto body = request.json();
    if (!body || !(body->is_object() || body->is_array()))
        return Response::postgrestError(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
    // A single object is treated as an array of one, and the rest has one path.
    const Json incoming = body->is_array() ? *body : Json::array({*body});
    QString error;
    const auto select = postgrest::parseSelect(request.queryValue(QStringLiteral("select")), &error);
    if (!select) return tablesParseError(error);
    if (auto refusal = checkSelect(schema, name, table, *select)) return *refusal;
    const QSet<QString> prefer = postgrest::preferences(request);
    const bool merge = prefer.contains(QStringLiteral("resolution=merge-duplicates"));
    const bool ignore = prefer.contains(QStringLiteral("resolution=ignore-duplicates"));
    // Without on_conflict the primary key decides which stored row a new one collides with.
    QStringList conflictColumns = table.spec.primaryKey;
    const QString onConflict = request.queryValue(QStringLiteral("on_conflict"));
    if (!onConflict.isEmpty()) {
        conflictColumns.clear();
        for (const QString &column : onConflict.split(QLatin1Char(','), Qt::SkipEmptyParts))
            conflictColumns.append(column.trimmed());
        for (const QString &column : conflictColumns)
            if (!table.columnSet.contains(column)) return undefinedColumn(name, column);
        // Only a key or a unique constraint can arbitrate a conflict.
        QList<QStringList> constraints = table.spec.unique;
        constraints.prepend(table.spec.primaryKey);
        // Compared as sets, so on_conflict=b,a matches a constraint on (a, b). A part of a
        // constraint is not enough.
        const QSet<QString> wanted(conflictColumns.begin(), conflictColumns.end());
        const bool constrained = std::any_of(constraints.begin(), constraints.end(), [&](const QStringList &constraint) {
            return QSet<QString>(constraint.begin(), constraint.end()) == wanted;
        });
        if (!constrained)
            return Response::postgrestError(
                400, QStringLiteral("42P10"),
                QStringLiteral("there is no unique or exclusion constraint matching the ON CONFLICT columns"));
    }

    // Validate everything first: a failed statement writes nothing. The rows it would change and
    // add are kept aside (the table is not copied) and written at the end.
    const size_t stored = table.rows.size();
    std::map<size_t, Json> merged; // stored rows the statement changes, by position
    std::vector<Json> added;
    // Reads the table as it would stand after the rows handled so far. With 3 stored rows, index 1
    // is the stored row or its changed form and index 4 is added[1]. A result that refers to
    // `added` is good only until `added` grows.
    const auto current = [&](size_t i) -> const Json & {
        if (i >= stored) return added[i - stored];
        const auto changed = merged.find(i);
        return changed == merged.end() ? table.rows[i] : changed->second;
    };
    // Searches stored and added rows alike, so two rows of one body can conflict with each other.
    // Null keys and empty column lists find nothing.
    const auto findRow = [&](const std::vector<std::string> &columns, const Json &row) -> std::optional<size_t> {
        for (size_t i = 0; i < stored + added.size(); ++i)
            if (sameKey(current(i), row, columns)) return i;
        return std::nullopt;
    };
    const std::vector<std::string> conflictNames = keyNames(conflictColumns);
    const std::vector<std::string> clientIdNames{std::string("client_message_id")};
    Json result = Json::array();
    std::vector<std::pair<Json, Json>> changes; // new row, old row (null for an insert)
    // Every return inside this loop leaves without a write, as only the local lists have been
    // changed so far.
    for (const Json &given : incoming) {
        if (!given.is_object())
            return Response::postgrestError(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
        for (auto field = given.begin(); field != given.end(); ++field) {
            const QString column = QString::fromStdString(field.key());
            if (!table.columnSet.contains(column)) return unknownWrittenColumn(name, column);
        }
        // Defaults are filled in before the conflict search, so a key that comes from a default
        // takes part in it.
        Json row = completeRow(table, given);
        if (table.spec.primaryKey == QStringList{QStringLiteral("id")} && json::member(row, "id").is_null())
            row["id"] = uuid::v4();
        const std::optional<size_t> existing = findRow(conflictNames, row);
        // A message sent twice with the same client id is the same message.
        if (!existing && !json::member(row, "client_message_id").is_null()) {
            if (const auto duplicate = findRow(clientIdNames, row)) {
                // The row already held is returned and no change is noted, so the listener hears
                // nothing. This comes before the unique check, which would answer 409 where
                // client_message_id is itself unique.
                result.push_back(current(*duplicate));
                continue;
            }
        }
        if (!existing)
            for (const QStringList &constraint : table.spec.unique)
                if (findRow(keyNames(constraint), row))
                    return Response::postgrestError(
                        409, QStringLiteral("23505"),
                        QStringLiteral("duplicate key value violates unique constraint \"%1_%2_key\"")
                            .arg(name, constraint.join(QLatin1Char('_'))),
                        describeKey(row, constraint));
        if (existing) {
            // An ignored row is missing from the result too, so it is neither counted nor shown in
            // the answer.
            if (ignore) continue;
            if (!merge)
                return Response::postgrestError(409, QStringLiteral("23505"),
                                                QStringLiteral("duplicate key value violates unique constraint \"%1_pkey\"").arg(name),
                                                describeKey(row, conflictColumns));
            // A copy is needed: current() returns a reference into the list that is overwritten
            // below.
            const Json old = current(*existing);
            Json updated = old;
            // Only the fields the client sent are written, not the completed row, so columns left
            // out keep their stored values and do not fall back to defaults.
            for (auto field = given.begin(); field != given.end(); ++field) updated[field.key()] = field.value();
            result.push_back(updated);
            changes.emplace_back(updated, old);
            // A row changed twice in one body ends with both changes, because the second pass
            // started from the first one's outcome. Indexes from `stored` on belong to rows this
            // same body added.
            if (*existing < stored) merged[*existing] = std::move(updated);
            else added[*existing - stored] = std::move(updated);
            continue;
        }
        added.push_back(row);
        result.push_back(row);
        changes.emplace_back(row, Json());
    }
    // The last point at which the statement can be refused; the table is written right after it.
    if (auto refusal = refuseNotSingle(request, result.size())) return *refusal;
    if (!merged.empty() || !added.empty()) {
        std::vector<Json> &rows = table.rows.edit();
        // Changed rows are placed before new ones are appended, though the positions would hold
        // either way, as they are all below the old size.
        for (auto &[position, row] : merged) rows[position] = std::move(row);
        for (Json &row : added) rows.push_back(std::move(row));
    }
    touch(table);
    // Reported once the whole statement is stored, in the order of the body, so a listener that
    // reads the table sees its final state.
    for (const auto &[row, old] : changes)
        report(schema, name, table, old.is_null() ? QStringLiteral("INSERT") : QStringLiteral("UPDATE"), row, old);
    return written(request, schema, name, 201, result);
}

// Applies one patch to all rows the filter accepts. Names in the filter, the body and the select
// are checked first, so an unknown column refuses the request even if no row would match.
Response MemoryTables::updateRequest(const Request &request, const QString &schema, const QString &name, Table &table) {
    const auto body = request.json();
    if (!body || !body->is_object())
        return Response::postgrestError(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
    QString error;
    const auto filter = postgrest::parseFilters(request.query, &error);
    if (!filter) return tablesParseError(error);
    const auto select = postgrest::parseSelect(request.queryValue(QStringLiteral("select")), &error);
    if (!select) return tablesParseError(error);
    QSet<QString> used;
    postgrest::collectColumns(*filter, used);
    for (const QString &column : used)
        if (!table.columnSet.contains(column)) return undefinedColumn(name, column);
    for (auto field = body->begin(); field != body->end(); ++field) {
        const QString column = QString::fromStdString(field.key());
        if (!table.columnSet.contains(column)) return unknownWrittenColumn(name, column);
    }
    if (auto refusal = checkSelect(schema, name, table, *select)) return *refusal;
    // The matches are fixed before the first write: their number has to be checked first, and a
    // patch may change the very column the filter tests.
    std::vector<size_t> hits;
    for (size_t i = 0; i < table.rows.size(); ++i)
        if (postgrest::matches(*filter, table.rows[i])) hits.push_back(i);
    if (auto refusal = refuseNotSingle(request, hits.size())) return *refusal;
    Json result = Json::array();
    for (const size_t i : hits) {
        Json &row = table.rows.edit()[i];
        // Copied before the patch for the report, since `row` refers to the stored row.
        const Json old = row;
        for (auto field = body->begin(); field != body->end(); ++field) row[field.key()] = field.value();
        touch(table);
        result.push_back(row);
        report(schema, name, table, QStringLiteral("UPDATE"), row, old);
    }
    return written(request, schema, name, 200, result);
}

// Deletes the rows the filter accepts. There is no row patch here, so only the filter and the
// select can name a wrong column.
Response MemoryTables::removeRequest(const Request &request, const QString &schema, const QString &name, Table &table) {
    QString error;
    const auto filter = postgrest::parseFilters(request.query, &error);
    if (!filter) return tablesParseError(error);
    const auto select = postgrest::parseSelect(request.queryValue(QStringLiteral("select")), &error);
    if (!select) return tablesParseError(error);
    QSet<QString> used;
    postgrest::collectColumns(*filter, used);
    for (const QString &column : used)
        if (!table.columnSet.contains(column)) return undefinedColumn(name, column);
    if (auto refusal = checkSelect(schema, name, table, *select)) return *refusal;
    // Counted in a pass of its own, so the refusal below comes before any row is copied or moved.
    size_t count = 0;
    for (const Json &row : table.rows)
        if (postgrest::matches(*filter, row)) ++count;
    if (auto refusal = refuseNotSingle(request, count)) return *refusal;
    // The answer shows the rows as they were; the embeds are read before they go.
    const Response answer = [&]() {
        Json removed = Json::array();
        for (const Json &row : table.rows)
            if (postgrest::matches(*filter, row)) removed.push_back(row);
        return written(request, schema, name, 200, removed);
    }();
    Json result = Json::array();
    // With no match the rows are not opened for editing, and the request still answers as done,
    // with an empty result.
    if (count > 0) {
        std::vector<Json> &rows = table.rows.edit();
        std::vector<Json> kept;
        for (Json &row : rows) {
            // Each row is tested before it is moved, and both lists keep the table's order.
            if (postgrest::matches(*filter, row)) result.push_back(std::move(row));
            else kept.push_back(std::move(row));
        }
        rows = std::move(kept);
    }
    touch(table);
    for (const Json &row : result) report(schema, name, table, QStringLiteral("DELETE"), Json::object(), row);
    // The answer was made before the deletion and is returned only after the listener has heard
    // each deleted row.
    return answer;
}

} // namespace standin
