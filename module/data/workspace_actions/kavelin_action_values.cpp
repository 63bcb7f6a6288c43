/*
 * Reads loosely typed JSON values without failing on a wrong type. Most readers go through
 * textForm, so a number, a boolean and its quoted form follow the same path before the fallback is
 * chosen. The list readers drop items that are not objects.
 */
#include "workspace_actions/kavelin_action_values.h"

#include <QLocale>
#include <cmath>
#include <limits>

namespace kavelin::workspace_actions::values {

QString textForm(json::View value) {
    if (value.isString()) return value.string();
    if (value.isBool()) return value.boolean() ? QStringLiteral("true") : QStringLiteral("false");
    if (const std::optional<std::uint64_t> whole = value.unsignedInteger()) return QString::number(*whole);
    if (const std::optional<std::int64_t> whole = value.integer()) return QString::number(*whole);
    // The shortest digits that read back as the same double, so 0.1 gives "0.1"; very large or
    // small values may carry an exponent.
    if (value.isReal()) return QString::number(value.number(), 'g', QLocale::FloatingPointShortest);
    return {};
}

QString text(json::View value, const QString &fallback) {
    const QString trimmed = textForm(value).trimmed();
    return trimmed.isEmpty() ? fallback : trimmed;
}

bool flag(json::View value, bool fallback) {
    if (value.isBool()) return value.boolean();
    const QString word = textForm(value).trimmed().toLower();
    if (word == QLatin1String("true")) return true;
    if (word == QLatin1String("false")) return false;
    return fallback;
}

qint64 integer(json::View value) {
    if (const std::optional<std::int64_t> whole = value.integer()) return *whole;
    if (const std::optional<std::uint64_t> whole = value.unsignedInteger()) return qint64(*whole);
    if (value.isReal()) {
        const double real = std::trunc(value.number());
        // Casting a double outside the qint64 range is undefined, so NaN, infinities and
        // magnitudes above about 4.6e18 give 0. In range, -2.9 gives -2.
        if (!std::isfinite(real) || std::abs(real) > double(std::numeric_limits<qint64>::max() / 2)) return 0;
        return qint64(real);
    }
    bool ok = false;
    // Only whole decimal text parses: " 42 " gives 42, but the text "3.5" gives 0 where the real
    // 3.5 gives 3.
    const qint64 parsed = textForm(value).trimmed().toLongLong(&ok, 10);
    return ok ? parsed : 0;
}

QList<Json> objectRows(json::View value) {
    QList<Json> rows;
    for (const json::View row : objectViews(value)) rows.append(row.toJson());
    return rows;
}

QList<json::View> objectViews(json::View value) {
    QList<json::View> rows;
    if (!value.isArray()) return rows;
    for (const json::View row : value.items())
        if (row.isObject()) rows.append(row);
    return rows;
}

} // namespace kavelin::workspace_actions::values
