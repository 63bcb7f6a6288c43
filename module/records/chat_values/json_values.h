#pragma once

#include "runtime/json/json_lenient.h"

#include <string_view>

namespace kavelin::message {

// The loose readers the chat records use, under the names they have always had; the rules
// themselves live with the runtime's lenient readers.
namespace json_values {

using json::lenient::isFalseFlag;
using json::lenient::isTrueFlag;
using json::lenient::objectOrObjectText;
using json::lenient::text;
using json::lenient::wholeNumber;

// text(value).trimmed().toLower() == word, for a lower-case ASCII `word` that is no number, flag or
// JSON text: only a string can match. ASCII texts are compared in place; others take the
// Unicode rules of trimming and case.
inline bool isWordIgnoringCase(json::View value, std::string_view word) {
    if (!value.isString()) return false;
    const std::string_view bytes = value.text();
    std::size_t begin = 0, end = bytes.size();
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return text(value).trimmed().toLower() == QLatin1String(word.data(), qsizetype(word.size()));
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (begin < end && blank(bytes[begin])) ++begin;
    while (end > begin && blank(bytes[end - 1])) --end;
    if (end - begin != word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = bytes[begin + i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

// json::string(value) == text exactly: the UTF-8 bytes themselves (no other bytes decode to an
// ASCII text).
inline bool isExactText(json::View value, std::string_view text) {
    return value.isString() && value.text() == text;
}

} // namespace json_values

} // namespace kavelin::message
