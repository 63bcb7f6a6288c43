/*
 * Writes the closing log line of a backend call, one form for success and one for failure. Both
 * put their fields into an ordered list of pairs, which one helper renders between braces, so the
 * fields keep the same order in each line.
 */
#include "app_services/safe_supabase.h"

#include "runtime/diagnostics/debug_log.h"

namespace kavelin::services {

namespace safesupabase_detail {
namespace {

QString entries(const QList<QPair<QString, QString>> &pairs) {
    QStringList parts;
    // A null string prints as "null", while an empty one leaves nothing after the colon.
    for (const auto &[key, value] : pairs)
        parts.append(key + QStringLiteral(": ") + (value.isNull() ? QStringLiteral("null") : value));
    return QStringLiteral("{") + parts.join(QStringLiteral(", ")) + QStringLiteral("}");
}

} // namespace

void logDone(const QString &op, qint64 ms, const QString &schema, const QString &channel, std::optional<qint64> count) {
    QList<QPair<QString, QString>> map{{QStringLiteral("op"), op},
                                       {QStringLiteral("ms"), QString::number(ms)},
                                       {QStringLiteral("schema"), schema},
                                       {QStringLiteral("channel"), channel}};
    // Left out entirely when the result has no length; a list of three rows taking 12 ms ends in
    // "ms: 12, schema: chat, channel: c, count: 3}".
    if (count) map.append({QStringLiteral("count"), QString::number(*count)});
    debuglog::writeLine(QStringLiteral("[LOAD] done | ") + entries(map));
}

void logFail(const QString &op, qint64 ms, const QString &schema, const QString &channel,
             const SafeSupabaseFailure &failure) {
    // The error goes in as its one-line form, code first, then the status if there is one.
    debuglog::writeLine(QStringLiteral("[LOAD] fail | ") + entries({{QStringLiteral("op"), op},
                                                                     {QStringLiteral("ms"), QString::number(ms)},
                                                                     {QStringLiteral("schema"), schema},
                                                                     {QStringLiteral("channel"), channel},
                                                                     {QStringLiteral("err"), failure.shortText()}}));
}

} // namespace safesupabase_detail

} // namespace kavelin::services
