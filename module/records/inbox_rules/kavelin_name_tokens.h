#pragma once

#include <QStringView>

namespace kavelin::message::name_tokens {

// The tokens the support name gate looks for, matched as the ASCII patterns beside each would
// match them (\s, \d, \b and the letter classes of ASCII only), without a pattern engine: every
// row's names pass the gate, most of them new to it. Texts are trimmed (none ends with a line
// break).

// \s-[A-Z]{2}-\s anywhere.
bool hasFramedCountryCode(QStringView value);
// \[[^\]]+\] anywhere.
bool hasBracketedText(QStringView value);
// ^[A-Za-z0-9][A-Za-z0-9-]{2,}\s-[A-Z]{2}-\s
bool startsWithStructuredCode(QStringView value);
// \b\d{2}[A-Za-z]{3}\d{2}\b anywhere.
bool hasDateToken(QStringView value);
// (^| )-?\d+[DdWwMmYy]($| ) anywhere.
bool hasAgeToken(QStringView value);
// ^\+?\d[\d().-]{6,}$
bool isPhoneLike(QStringView value);

// Whether a text may hold a country name of the display-name table (false: the table's case-blind
// pattern finds none). Exact only for what it rules out.
bool mayHoldCountryName(QStringView value);
// Whether a text may start, after blanks, with an invoice number or country token of the
// display-name rules: a digit, a dash, a letter then a digit, or a country code (false: none of
// those case-blind patterns matches).
bool mayStartWithInvoiceToken(QStringView value);
// Whether a text may be only an invoice reference: a digit, "f" or "i" in either case, or a
// capital then a digit first (false: none of those patterns matches).
bool mayBeInvoiceOnly(QStringView value);
// Whether a text may start, after blanks, with "facture" or "invoice" in either case.
bool mayStartWithInvoiceWord(QStringView value);

} // namespace kavelin::message::name_tokens
