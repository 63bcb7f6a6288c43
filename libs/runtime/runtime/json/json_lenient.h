#pragma once

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"

#include <QString>
#include <initializer_list>
#include <optional>

// The lenient readers of values from outside, where one field may come as text, number or flag
// depending on who wrote it. Each reading rule is one named variant here; none throws, a value
// of the wrong kind gives the variant's "nothing". They read views, so an ordered value and a
// document's value alike.
namespace json {
class TextStore;
}

namespace json::lenient {

// Texts

// The value as text: a string as it is, a flag as "true"/"false", a number in its JSON
// spelling (so the real 1.0 stays "1.0"), other maps and lists as their JSON text, null as
// the empty text. Maps and lists nested deeper than 64 levels give "{…}" or "[…]" instead of
// text that could only be written by recursing that deep.
QString text(View value);
// Nothing for null (or absent); else text() trimmed; an empty result is nothing.
std::optional<QString> nullableText(View value);
// The same, a text read as it is made in `texts` (a page's texts, json_text_store.h): for the
// texts a page does not repeat.
std::optional<QString> nullableText(View value, TextStore &texts);
// nullableText(), or `fallback` when there is none.
QString trimmedText(View value, const QString &fallback = {});

// Flags

// True only for the JSON flag false (the text "false" or the number 0 do not count).
inline bool isFalseFlag(View value) { return value.isBool() && !value.boolean(); }
inline bool isTrueFlag(View value) { return value.isBool() && value.boolean(); }
// A flag as it is; else true only when text() trimmed is "true", "t" or "1" (any letter case).
bool flagOrFlagText(View value);

// Integers

// A JSON whole number (integer, not real) that fits in 64 bits; nothing for every other value.
std::optional<qint64> wholeNumber(View value);
// Any number truncated toward zero (3.9 gives 3, -3.9 gives -3); nothing for other kinds and
// for numbers with no 64-bit integer (NaN, beyond ±9.2e18).
std::optional<qint64> truncatedNumber(View value);
// Any number rounded to the nearest integer, halves away from zero (2.5 gives 3, -2.5 gives -3);
// nothing as for truncatedNumber().
std::optional<qint64> roundedNumber(View value);
// A whole number, or a text form that is a decimal integer with white space around it allowed
// (" 7 " gives 7); reals and their texts ("3.0", 7.0) give nothing.
std::optional<qint64> wholeNumberOrIntegerText(View value);
// truncatedNumber() for numbers; a decimal integer text as in wholeNumberOrIntegerText() for
// the rest.
std::optional<qint64> truncatedNumberOrIntegerText(View value);

// Members

// The member under the first of `keys` that is present and not null; absent when none is.
inline View firstPresent(View row, std::initializer_list<const char *> keys) {
    for (const char *key : keys) {
        const View value = row.member(key);
        if (!value.isNull()) return value;
    }
    return {};
}

// Maps

// A map, or text holding one JSON object; anything else gives nothing.
std::optional<Json> objectOrObjectText(View value);

} // namespace json::lenient
