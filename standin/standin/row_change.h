#pragma once

#include "runtime/json/json.h"

#include <QString>

namespace standin {

// One committed row change of an in-memory table, as logical replication reports it.
struct RowChange {
    QString schema;
    QString table;
    QString type;        // INSERT, UPDATE or DELETE
    Json record;         // the new row; empty object for DELETE
    Json oldRecord;      // the primary key, or the whole old row under full replica identity; empty for INSERT
    QString commitTimestamp;
};

} // namespace standin
