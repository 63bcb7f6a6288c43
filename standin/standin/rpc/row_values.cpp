/*
 * Reads JSON column values as text or as flags; a reader that takes a key looks the column up
 * first and turns a missing one into empty text, false or, for activeFlag, true.
 */
#include "standin/rpc/row_values.h"

namespace standin::rows {

QString textOf(const Json &value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    return {};
}

QString columnText(const Json &row, const char *key) {
    const auto found = row.find(key);
    return found == row.end() ? QString() : textOf(*found).trimmed();
}

bool truthy(const Json &row, const char *key) {
    const auto found = row.find(key);
    if (found == row.end()) return false;
    if (found->is_boolean()) return found->get<bool>();
    const QString text = textOf(*found).trimmed().toLower();
    return text == QLatin1String("true") || text == QLatin1String("t") || text == QLatin1String("1");
}

QString rawText(const Json &row, const char *key) {
    const auto found = row.find(key);
    if (found == row.end()) return {};
    if (found->is_string()) return QString::fromStdString(found->get<std::string>());
    if (found->is_number_integer()) return QString::number(found->get<qint64>());
    return {};
}

// A value that is there must be the boolean true: the text "true" or the number 1 turns this flag
// off, though truthy accepts both.
bool activeFlag(const Json &row, const char *key) {
    const auto found = row.find(key);
    return found == row.end() || found->is_null() || *found == Json(true);
}

} // namespace standin::rows
