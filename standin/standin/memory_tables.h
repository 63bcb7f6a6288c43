#pragma once

#include "standin/http_message.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <vector>

namespace standin {

// Tables kept in memory and served with PostgREST's read and write semantics.
class MemoryTables final {
public:
    void set(const QString &schema, const QString &table, const Json &rows,
             const QStringList &primaryKey = {QStringLiteral("id")});
    bool has(const QString &schema, const QString &table) const;
    Json rows(const QString &schema, const QString &table) const;
    // GET/HEAD read, POST insert or upsert, PATCH update, DELETE.
    Response handle(const Request &request, const QString &schema, const QString &table);

private:
    struct Table {
        QStringList primaryKey;
        QSet<QString> columns; // every column seen; empty means not known yet
        std::vector<Json> rows;
    };
    Response read(const Request &request, const QString &schema, const QString &name, const Table &table) const;
    Response insert(const Request &request, const QString &schema, const QString &name, Table &table);
    Response update(const Request &request, const QString &schema, const QString &name, Table &table);
    Response remove(const Request &request, const QString &schema, const QString &name, Table &table);

    QHash<QString, Table> _tables; // "schema.table"
};

} // namespace standin
