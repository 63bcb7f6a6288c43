#pragma once

#include <QString>
#include <optional>

namespace kavelin::message {

// The invoice reference a chat header offers to copy: the explicit one when given (valid or
// nothing, the title is then not tried), else the leading code of a title such as
// "AB12 ✅ - CM - Jean Dupont"; never for a title holding "*" or "•".
std::optional<QString> resolveHeaderInvoiceReference(const QString &invoiceReference, const QString &title);
// 2 to 40 letters, digits, "/" and "-", starting with a letter or digit, and not a phone
// number (seven or more digits only).
std::optional<QString> validHeaderInvoiceReference(const QString &text);

} // namespace kavelin::message
