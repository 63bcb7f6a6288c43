#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace standin {

// The columns of every table the backend serves, by "schema.table", in the backend's order.
// A table the stand-in serves takes its columns from here, whatever rows it is given.
const QHash<QString, QStringList> &backendSchema();

} // namespace standin
