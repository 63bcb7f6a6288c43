#pragma once

#include "runtime/json/json_document.h"

#include <QList>
#include <QString>

// The lenient readers every workspace-action record reads its row with: a missing, mistyped
// or textual value falls back to a fixed default instead of failing.
namespace kavelin::workspace_actions::values {

// The value's text form: a text as it is, numbers in decimal, booleans as true or false;
// empty for null, objects and lists.
QString textForm(json::View value);
// The trimmed text form; `fallback` when it is empty.
QString text(json::View value, const QString &fallback = {});
// The trimmed text form; empty (none) when it is empty.
inline QString nullableText(json::View value) { return text(value); }
// A boolean as it is; else the trimmed, lower-cased text form "true" or "false"; else `fallback`
// (a missing value, the text 1, the text yes).
bool flag(json::View value, bool fallback = false);
// An integer as it is; a real truncated toward zero; else the text form as a decimal integer;
// else 0.
qint64 integer(json::View value);
// The object items of a list, in their order, each copied; nothing for anything else.
QList<Json> objectRows(json::View value);
// The same items read in place: valid while what `value` reads lives.
QList<json::View> objectViews(json::View value);

} // namespace kavelin::workspace_actions::values
