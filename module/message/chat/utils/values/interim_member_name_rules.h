#pragma once

#include <QString>
#include <optional>

namespace kavelin::message {

// The member-name cleaners the visible-name rules of support contacts stand on, until the label
// and agent rules of the team inbox land with the full versions; then this header forwards to
// them and the `interim` namespace goes.
namespace interim {

// Trimmed with blank runs collapsed, dash-framed country names of the list as their codes,
// dash-framed two-letter codes upper-cased, then a trailing contact-age suffix (" 3d", " 12 W")
// removed unless that leaves nothing.
QString cleanKavelinDisplayName(const QString &name);

// Empty, "null", only non-word characters, a known placeholder word, an age code, or a bare
// (or dash-framed) country code of the list.
bool isInvalidKavelinDisplayPlaceholder(const QString &name);

// A member name without its leading invoice words, numbers, codes and country tokens; nothing
// when what is left is an invoice-only name or a placeholder.
std::optional<QString> cleanCanonicalMemberName(const QString &name);

// A member name that says nothing but an invoice: digits, "facture #123", an invoice code,
// digits with a country code, or nothing usable.
bool isInvoiceOnlyDisplayName(const QString &name);

} // namespace interim

} // namespace kavelin::message
