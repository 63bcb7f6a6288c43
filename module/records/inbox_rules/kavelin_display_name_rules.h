#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace kavelin::message {

// Names reach the inbox from WhatsApp profiles, invoicing records and agents' edits, and many
// are not names: a generic word, an age code ("3D"), a bare country code, an invoice number, or
// a name dressed with a country or an invoice prefix. These pure rules decide what counts as no
// name, bring country mentions to one short form and strip what is not the name. A name written
// in letters or digits of any script is a name.

// Trimmed with white space collapsed; none when empty, "null" in any case, or without a single
// letter or digit of any script.
std::optional<QString> kavelinPlaceholderValue(const QString &text);

// No name at all, a generic word ("client", "support", …), an age code ("3D", "12 w") or a
// country-only name.
bool isInvalidKavelinDisplayPlaceholder(const QString &text);
// One of the thirteen channel country codes alone ("CM", "cm") or framed by dashes ("-CI-").
bool isCountryChannelOnlyName(const QString &text);
// The first candidate that, trimmed, is a name; trimmed.
std::optional<QString> firstValidDisplayCandidate(const QList<std::optional<QString>> &candidates);

// Country names as their codes ("Boutique Plus - cameroun - 4521" gives "Boutique Plus -CM- 4521",
// "Cameroun 0612" gives "CM 0612") and dash-framed two-letter codes upper-cased.
QString normalizeKavelinCountryDisplayText(const QString &text);
// Trimmed, without one trailing age suffix (" 3d", " 12 W").
QString stripContactAgeSuffix(const QString &text);
// White space collapsed, countries normalised, the age suffix stripped unless that leaves nothing.
QString cleanKavelinDisplayName(const QString &text);

// Member names carry invoice numbers and country tokens from invoicing.
// The cleaned name with its status markers presented; none for absent, blank or "null".
std::optional<QString> kavelinMemberIdentityText(const std::optional<QString> &value);
// Nothing but an invoice: digits, "facture #123", an invoice code ("A1B2C3"), digits with a
// country ("12345-CM"), or no name at all.
bool isInvoiceOnlyDisplayName(const QString &text);
// Leading invoice words, invoice numbers and codes and country tokens removed, as often as they
// repeat ("Facture 123 - CI - 45AB - SN - Boutique Plus" gives "Boutique Plus").
QString stripInvoicePrefixFromMemberName(const QString &text);
// The member identity without its invoice prefixes; none when only an invoice is left.
std::optional<QString> canonicalKavelinMemberName(const std::optional<QString> &value);
// A member's tooltip: the identity with countries normalised and markers presented; empty for
// blank or "null".
QString memberTooltipFromCanonicalIdentity(const std::optional<QString> &text);

} // namespace kavelin::message
