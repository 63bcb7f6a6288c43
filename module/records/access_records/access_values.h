#pragma once

#include "runtime/json/json_document.h"

#include <QString>
#include <optional>

namespace kavelin::access {

// The tolerant readers of the access answers, which come from SQL functions and so may carry
// a text, a number or a flag for the same field.
namespace access_values {

// Absent or null gives `fallback`; anything else its text form, trimmed; empty gives `fallback`.
QString text(json::View value, const QString &fallback);
// As text(), with no value for absent, null or blank.
std::optional<QString> nullableText(json::View value);
// A flag as it is; absent or null false; anything else true only for "true", "t" or "1"
// (trimmed, any letter case).
bool flag(json::View value);

} // namespace access_values

} // namespace kavelin::access
