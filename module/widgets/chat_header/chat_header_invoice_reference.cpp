/*
 * Takes an invoice reference from the explicit text or, when that is blank, from the start of the
 * title, and puts both candidates through the same check.
 */
#include "chat_header/chat_header_invoice_reference.h"

#include <QRegularExpression>

namespace kavelin::message {

std::optional<QString> validHeaderInvoiceReference(const QString &text) {
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9/-]{1,39}$"));
    static const QRegularExpression phone(QStringLiteral("^[0-9]{7,}$"));
    if (!shape.match(text).hasMatch() || phone.match(text).hasMatch()) return std::nullopt;
    return text;
}

std::optional<QString> resolveHeaderInvoiceReference(const QString &invoiceReference, const QString &title) {
    // Tested before the explicit reference is read, so a title holding either character suppresses
    // that one too.
    if (title.contains(QLatin1Char('*')) || title.contains(QChar(0x2022))) return std::nullopt;
    const QString explicitReference = invoiceReference.trimmed();
    if (!explicitReference.isEmpty()) return validHeaderInvoiceReference(explicitReference);
    static const QRegularExpression titled(
        QStringLiteral("^([A-Za-z0-9]{2,14})\\s*(?:[\u2705\u26D4\u231B\u2714]\\s*)?-\\s*[A-Za-z]{2}\\s*-\\s*\\S"));
    const auto match = titled.match(title.trimmed());
    if (!match.hasMatch()) return std::nullopt;
    // The captured code can still fail: "1234567 - CM - Jean" fits the pattern, but seven digits
    // count as a phone number.
    return validHeaderInvoiceReference(match.captured(1));
}

} // namespace kavelin::message
