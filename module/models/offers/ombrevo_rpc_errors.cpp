/*
 * Rebuilds the exception of a failed offer RPC around a fixed text chosen by its error code. The
 * backend's own message is compared and searched but not copied out; the general fallback repeats
 * only its code and the RPC name. Details survive in one case, an advance above the total, and
 * then only as a maximum whose shape and range were checked.
 */
#include "offers/ombrevo_rpc_errors.h"

#include "supabase/errors.h"

#include <QRegularExpression>
#include <cmath>

namespace kavelin::ombrevo {

namespace ombrevo_rpc_errors_detail {

const QString kAdvanceExceeds = QStringLiteral("OMBREVO_ADVANCE_EXCEEDS_TOTAL");

// Accepts 0 to 1e12, both ends included. The shape test limits the characters but not the number
// of digits, so oversized amounts are stopped here.
std::optional<double> boundedNumber(const QString &text) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < 0 || value > 1e12) return std::nullopt;
    return value;
}

} // namespace ombrevo_rpc_errors_detail

std::optional<QString> ombrevoSafeAdvanceMaximum(const QString &details) {
    namespace d = ombrevo_rpc_errors_detail;
    static const QRegularExpression shape(
        QStringLiteral("^maximum_advance_fcfa=([0-9]+(?:\\.[0-9]+)?)(?:; requested_advance_fcfa=([0-9]+(?:\\.[0-9]+)?))?$"));
    if (details.size() > 256) return std::nullopt;
    const QRegularExpressionMatch match = shape.match(details);
    if (!match.hasMatch()) return std::nullopt;
    const std::optional<double> maximum = d::boundedNumber(match.captured(1));
    if (!maximum) return std::nullopt;
    // The requested amount is optional and is not passed on, yet one out of range discards the
    // whole text, valid maximum included.
    if (match.hasCaptured(2) && !match.captured(2).isEmpty() && !d::boundedNumber(match.captured(2))) return std::nullopt;
    // Written as sent, without a zero fraction: 150000.00 gives 150000, 1500.50 gives 1500.5.
    QString written = match.captured(1);
    // Only a text with a point may lose zeros: without this test 150000 would become 15.
    if (written.contains(QLatin1Char('.'))) {
        while (written.endsWith(QLatin1Char('0'))) written.chop(1);
        if (written.endsWith(QLatin1Char('.'))) written.chop(1);
    }
    return QStringLiteral("maximum_advance_fcfa=") + written;
}

QString rpcOmbrevoDiagnosticMessage(const supabase::PostgrestException &error, const QString &name) {
    namespace d = ombrevo_rpc_errors_detail;
    const QString code = error.code.toUpper();
    const QString quoted = QLatin1Char('"') + name + QLatin1Char('"');
    const bool invalidInput = code == QLatin1String("22023") || code == QLatin1String("23514");
    // Stays ahead of the general 22023 text, and returns the constant itself because
    // rpcOmbrevoSafeException compares with it to decide whether details are kept. The match is
    // exact; a longer message falls through.
    if (code == QLatin1String("22023") && error.message == d::kAdvanceExceeds) return d::kAdvanceExceeds;
    if (code == QLatin1String("PGRST106"))
        return QStringLiteral("Ombrevo RPC failed (PGRST106) for ") + quoted +
               QStringLiteral(": the client attempted to use a non-exposed schema. Use public wrappers only, apply the latest migration, "
                              "then reload API schema cache.");
    if (code == QLatin1String("42883"))
        return QStringLiteral("Ombrevo wrapper RPC ") + quoted +
               QStringLiteral(" was not found. Migration may be missing or PostgREST schema cache is stale.");
    if (code == QLatin1String("42501")) return QStringLiteral("Accès Ombrevo refusé pour ce compte.");
    // Tested before the broader invalid-input text, which would otherwise hide it.
    if (invalidInput && (error.message.contains(QLatin1String("OMBREVO_MISSING_TARGET_WEIGHTS")) ||
                         error.message.contains(QLatin1String("OMBREVO_INVALID_PRICE"))))
        return QStringLiteral("Aucun tarif positif n’est défini pour cette sélection. Choisissez un autre élément ou saisissez un prix de "
                              "base manuel dans Ombrevo.");
    if (invalidInput) return QStringLiteral("Paramètres Ombrevo invalides. Vérifiez la cible, les montants et les options.");
    return QStringLiteral("Ombrevo RPC ") + quoted + QStringLiteral(" failed with code ") + error.code + QLatin1Char('.');
}

supabase::PostgrestException rpcOmbrevoSafeException(const supabase::PostgrestException &error, const QString &name) {
    const QString message = rpcOmbrevoDiagnosticMessage(error, name);
    QString details;
    // Details that fail the check become empty, so the code and message still reach the caller.
    if (message == ombrevo_rpc_errors_detail::kAdvanceExceeds) details = ombrevoSafeAdvanceMaximum(error.details).value_or(QString());
    return supabase::PostgrestException(error.code, message, details, QString(), error.status);
}

} // namespace kavelin::ombrevo
