#include "workspace_actions/kavelin_action_values.h"

#include <QLocale>
#include <cmath>
#include <limits>

namespace kavelin::workspace_actions::values {

QString textForm(const Json &value) {
    if (value.is_string()) return json::string(value);
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.is_number_unsigned()) return QString::number(value.get<quint64>());
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    if (value.is_number_float()) return QString::number(value.get<double>(), 'g', QLocale::FloatingPointShortest);
    return {};
}

QString text(const Json &value, const QString &fallback) {
    const QString trimmed = textForm(value).trimmed();
    return trimmed.isEmpty() ? fallback : trimmed;
}

bool flag(const Json &value, bool fallback) {
    if (value.is_boolean()) return value.get<bool>();
    const QString word = textForm(value).trimmed().toLower();
    if (word == QLatin1String("true")) return true;
    if (word == QLatin1String("false")) return false;
    return fallback;
}

qint64 integer(const Json &value) {
    if (value.is_number_integer()) return value.get<qint64>();
    if (value.is_number_float()) {
        const double real = std::trunc(value.get<double>());
        if (!std::isfinite(real) || std::abs(real) > double(std::numeric_limits<qint64>::max() / 2)) return 0;
        return qint64(real);
    }
    bool ok = false;
    const qint64 parsed = textForm(value).trimmed().toLongLong(&ok, 10);
    return ok ? parsed : 0;
}

QList<Json> objectRows(const Json &value) {
    QList<Json> rows;
    if (!value.is_array()) return rows;
    for (const Json &row : value)
        if (row.is_object()) rows.append(row);
    return rows;
}

} // namespace kavelin::workspace_actions::values
