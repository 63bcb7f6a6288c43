#pragma once

#include <QString>
#include <optional>

namespace kavelin::message {

// Search text in two forms: a folded text form (names, previews and labels of the local search)
// and a digits form for phone numbers; and the phone query sent to the backend.

// Trimmed, lower-cased, French and Western accents folded ("é" to "e", "œ" to "oe"), every run
// of characters that is neither a letter nor a digit (of any script), "@" nor "+" made one
// blank. Emoji and punctuation are separators.
QString normalizeKavelinSearchText(const std::optional<QString> &text);
// Only the digits 0-9.
QString normalizeKavelinPhoneDigits(const std::optional<QString> &text);
// Five digits or more.
bool isKavelinPhoneishInput(const QString &text);
// The digits without a leading "00"; a twelve-digit Gabonese number written with the old trunk
// zero ("2410" and eight digits) without that zero.
QString canonicalKavelinInternationalPhoneDigits(const QString &text);
// The query trimmed, or "+" and its canonical digits when they differ from the typed ones.
QString canonicalKavelinPhoneSearchQuery(const QString &query);

} // namespace kavelin::message
